// Marks a hand-over between threads that passes through code the thread
// checker cannot see (Qt's event queue, whose lock lives in an
// uninstrumented Qt). The posting side releases an object once it has
// written it; the receiving side acquires it before reading. Outside
// thread-checker builds both compile to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KORVO_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVO_THREAD_CHECKER 1
#endif
#endif

#if defined(KORVO_THREAD_CHECKER)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace korvo {

// Everything this thread wrote before the call happens before whatever
// a thread does after HandoverAcquire on the same address.
inline void HandoverRelease(const void* object) {
#if defined(KORVO_THREAD_CHECKER)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

inline void HandoverAcquire(const void* object) {
#if defined(KORVO_THREAD_CHECKER)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace korvo
