// End to end: frames pushed into the queues are decoded by the renderer's
// own decode workers and land in its picture store and back buffer.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <chrono>
#include <thread>

#include "codec/decoder_input_queue.h"
#include "decode_fixtures.h"
#include "display/video_renderer.h"

namespace korvo::test {
namespace {

TEST(RendererDecoding, PushedFramesReachThePictureStore) {
  EncodedStream s;
  ASSERT_TRUE(EncodeStream("render_h264", false, 352, 288, 20, 10, &s));
  const auto ref = ReferenceDecode(s.path, s.width, s.height);
  ASSERT_EQ(ref.size(), 20u);
  CDecoderInputQueueSet queues;
  VideoRenderer renderer([](const PresentedFrame&) {}, &queues);
  for (int slot : {0, 17, 35}) EXPECT_TRUE(renderer.IsDecodeWorkerRunning(slot));
  renderer.SetClientSize(640, 480);
  renderer.RequestCreateDevice();
  ASSERT_EQ(renderer.SetSplit(4, 0), 1);
  renderer.SetSlotAssignment(1, {1, 0, 1, 1});
  renderer.SetZoomLevel(2);
  for (const Bytes& unit : s.accessUnits) {
    ASSERT_EQ(queues.PushFrame(1, unit.data(), static_cast<uint32_t>(unit.size()), false, 0, 0), 0);
  }
  int decoded = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (decoded < 20 && std::chrono::steady_clock::now() < deadline) {
    decoded += renderer.TakeDecodedPictureCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(decoded, 20);
  // A picture is counted just before it is stored: wait for the last one.
  PictureBuffer picture;
  double psnr = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (renderer.CopyPicture(1, &picture) == 1 && picture.width == 352 && picture.height == 288 &&
        picture.bytesPerPixel == 4) {
      psnr = GreyPsnr(picture.Pixels(), ref.back().data(), 352, 288);
      if (psnr >= 40.0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(psnr, 40.0);
  EXPECT_EQ(renderer.GetZoomRect(1), (PixelRect{0, 0, 352, 288}));
  EXPECT_EQ(renderer.GetZoomLevel(), 0);
  EXPECT_EQ(renderer.CopyPicture(0, &picture), 0);  // slot 0 shows no channel
  ASSERT_TRUE(renderer.WaitForPendingPasses(5000));
  EXPECT_FALSE(renderer.GetBackBuffer().isNull());
}

}  // namespace
}  // namespace korvo::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
