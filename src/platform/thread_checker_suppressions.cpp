#include "platform/thread_handover.h"

#if defined(KORVO_THREAD_CHECKER)
// Thread-checker builds. Our own hand-overs through Qt's queue are marked
// (HandoverRelease/HandoverAcquire: window messages, posted calls), so no
// entry names a frame of ours: a suppression matches any frame of a
// report, and one naming a frame every handler runs under would hide every
// race inside the handlers. What is left is Qt's own work inside the
// uninstrumented Qt: its events and queued calls allocated on one thread
// and freed on another, its thread start-up, wake-up and shut-down. A
// called_from_lib entry hides only what that library's own calls into the
// C library do (allocation, copies, locks); every access our code makes is
// still checked.
// The program may hold only one such list: add entries here rather than
// define another. Thread-checker builds link this file into every program
// and test (korvo_thread_checker in cmake), whether or not it uses
// window messages.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         // Qt Gui's own thread pool (image conversion and scaling): its
         // tasks are allocated on the GUI thread and freed by its workers.
         "called_from_lib:libQt6Gui.so.6\n"
         // FFmpeg's reference-counted buffers: a decoder's frame threads
         // allocate pictures that our decode thread lets go of; the count
         // that orders the free is an atomic inside the uninstrumented
         // libavutil.
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n"
         // The X11 platform plugin's event reader thread: xcb allocates
         // the events there, the plugin frees them on the GUI thread. (Not
         // a called_from_lib entry: the plugin closes the shared-memory
         // descriptors xcb receives, and the checker must see those closes.)
         "race:QXcbConnection::processXcbEvents\n"
         // libxcb takes its extension lock and its I/O lock in either
         // order, and destroys them at disconnect: xcb's own two locks, no
         // lock of ours is ever taken inside xcb.
         "deadlock:libxcb.so.1\n"
         "mutex:libxcb.so.1\n";
}

// The player never forks. Tests start helpers through QProcess, whose
// children Qt makes with clone(CLONE_VM | CLONE_VFORK): they share the
// runtime's memory until exec, and the checker then takes the test process
// itself for a child of a multi-threaded fork and kills it at its next new
// thread (the print test, which starts its own CUPS scheduler that way).
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif
