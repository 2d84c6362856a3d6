#include "platform/posted_call.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace korvo {
namespace {

class PostedCallTest : public ::testing::Test {
 protected:
  void SetUp() override { test::EnsureCoreApp(); }
};

// The calls' captures are plain data written by the worker: under the
// thread checker this also proves the hand-over is seen.
TEST_F(PostedCallTest, CallsFromAWorkerRunOnTheGuiThreadInOrder) {
  QThread* gui = QCoreApplication::instance()->thread();
  std::vector<std::string> ran;  // touched on the GUI thread only
  std::vector<QThread*> threads;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      std::string text = "call " + std::to_string(i);
      EXPECT_TRUE(PostGuiCall(nullptr, [&, text] {
        ran.push_back(text);
        threads.push_back(QThread::currentThread());
      }));
    }
  });
  // Taken while the worker may still be posting: no join orders them.
  const bool allRan = test::PumpUntil([&] { return ran.size() == 50; });
  worker.join();
  ASSERT_TRUE(allRan);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(ran[i], "call " + std::to_string(i));
    EXPECT_EQ(threads[i], gui);
  }
}

TEST_F(PostedCallTest, ACallWhoseContextIsDeletedFirstIsDropped) {
  auto context = std::make_unique<QObject>();
  auto kept = std::make_unique<QObject>();
  bool droppedRan = false;
  bool keptRan = false;
  std::thread worker([&] {
    PostGuiCall(context.get(), [&] { droppedRan = true; });
    PostGuiCall(kept.get(), [&] { keptRan = true; });
  });
  worker.join();
  context.reset();
  ASSERT_TRUE(test::PumpUntil([&] { return keptRan; }));
  EXPECT_FALSE(droppedRan);
}

TEST_F(PostedCallTest, BlockingCallWaitsForTheGuiThreadAndSeesItsWrites) {
  QThread* ranOn = nullptr;
  std::string answer;  // written on the GUI thread, read by the worker after the wait
  std::atomic<bool> done{false};
  bool ran = false;
  std::string seen;
  std::thread worker([&] {
    ran = CallOnGuiThread([&] {
      ranOn = QThread::currentThread();
      answer = "yes";
    });
    seen = answer;
    done = true;
  });
  ASSERT_TRUE(test::PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, "yes");
  EXPECT_EQ(ranOn, QCoreApplication::instance()->thread());
}

TEST_F(PostedCallTest, OnTheGuiThreadABlockingCallRunsAtOnce) {
  bool ran = false;
  EXPECT_TRUE(CallOnGuiThread([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(PostGuiCall(nullptr, nullptr)) << "an empty call is refused";
}

}  // namespace
}  // namespace korvo
