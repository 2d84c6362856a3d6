/*
 * Exercises Windows-style messages carried by Qt events: a post only queues, while a send returns
 * the value the handler stored. Receiver takes the message out of the event, notes the thread it
 * ran on and answers with a sum the tests can predict. The tests place sender and target on the
 * same thread, on a thread pumped by the test, or on a worker with its own event loop. A send from
 * another thread waits for the target's thread, so that thread must be processing events.
 */
#include "platform/win_message.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

namespace korvo {
namespace {

// A window stand-in: records every message with the thread it ran on and
// answers wParam + lParam.
class Receiver : public QObject {
 public:
  struct Got {
    uint32_t id;
    uintptr_t wParam;
    intptr_t lParam;
    QThread* thread;
  };

  // Hands out a copy made under the lock, so a test can read it while the handler appends on
  // another thread.
  std::vector<Got> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_.size();
  }

 protected:
  bool event(QEvent* e) override {
    WinMessageEvent* msg = WinMessageEvent::Received(e);
    // Null means an event of another type, which QObject still has to handle.
    if (msg == nullptr) return QObject::event(e);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      got_.push_back({msg->id, msg->wParam, msg->lParam, QThread::currentThread()});
    }
    msg->result = static_cast<intptr_t>(msg->wParam) + msg->lParam;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Got> got_;  // guarded by mutex_
};

class WinMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureCoreApp(); }
};

TEST_F(WinMessageTest, EventTypeIsRegisteredOnce) {
  const QEvent::Type type = WinMessageEvent::EventType();
  EXPECT_GE(type, QEvent::User);
  EXPECT_LE(type, QEvent::MaxUser);
  EXPECT_EQ(WinMessageEvent::EventType(), type);
  // Qt does not hand out a registered number twice, so a fresh registration differs only if the
  // message type was really reserved.
  EXPECT_NE(QEvent::registerEventType(), type);
}

TEST_F(WinMessageTest, PostedFromAnotherThreadArriveInOrderOnTargetThread) {
  Receiver receiver;
  constexpr uint32_t kCount = 100;
  std::thread poster([&] {
    // Each message carries its own number in all three fields: i = 5 gives id 1040, wParam 5 and
    // lParam -5, which also shows that the sign survives.
    for (uint32_t i = 0; i < kCount; ++i) EXPECT_TRUE(PostWinMessage(&receiver, 1035 + i, i, -static_cast<intptr_t>(i)));
  });
  poster.join();
  EXPECT_EQ(receiver.Count(), 0u) << "nothing runs before the target's thread takes its events";
  ASSERT_TRUE(test::PumpUntil([&] { return receiver.Count() == kCount; }));
  const auto got = receiver.Received();
  for (uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].id, 1035 + i);
    EXPECT_EQ(got[i].wParam, i);
    EXPECT_EQ(got[i].lParam, -static_cast<intptr_t>(i));
    EXPECT_EQ(got[i].thread, receiver.thread());
  }
}

TEST_F(WinMessageTest, SendOnOwnThreadRunsHandlerAtOnce) {
  Receiver receiver;
  EXPECT_EQ(SendWinMessage(&receiver, 1234, 30, 12), 42);
  ASSERT_EQ(receiver.Count(), 1u);
  EXPECT_EQ(receiver.Received()[0].thread, QThread::currentThread());
}

TEST_F(WinMessageTest, SendFromAnotherThreadWaitsForHandlerOnTargetThread) {
  Receiver receiver;
  std::atomic<bool> done{false};
  std::atomic<intptr_t> result{0};
  std::thread sender([&] {
    // Stored before done, so once the pump sees done the result is final.
    result = SendWinMessage(&receiver, 1234, 40, 2);
    done = true;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(result.load(), 42);
  ASSERT_EQ(receiver.Count(), 1u);
  EXPECT_EQ(receiver.Received()[0].thread, QThread::currentThread());
}

TEST_F(WinMessageTest, SendToObjectOfWorkerThread) {
  QThread worker;
  Receiver receiver;
  // Must be called from the thread the object lives on now, which is this one; afterwards its
  // events run in the worker's loop.
  receiver.moveToThread(&worker);
  worker.start();
  EXPECT_EQ(SendWinMessage(&receiver, 1200, 7, 8), 15);
  ASSERT_EQ(receiver.Count(), 1u);
  EXPECT_EQ(receiver.Received()[0].thread, &worker);
  // The worker must have finished before the locals are destroyed, because Qt aborts when a
  // running QThread is deleted.
  worker.quit();
  ASSERT_TRUE(worker.wait(2000));
}

TEST_F(WinMessageTest, NullTarget) {
  EXPECT_FALSE(PostWinMessage(nullptr, 1035));
  // A handler that ran would have answered 1 + 1 = 2, so 0 shows that none did.
  EXPECT_EQ(SendWinMessage(nullptr, 1035, 1, 1), 0);
}

}  // namespace
}  // namespace korvo
