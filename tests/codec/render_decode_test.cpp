// End to end: frames pushed into the queues are decoded by the renderer's
// own decode workers and land in its picture store and back buffer.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "codec/decoder_input_queue.h"
#include "codec/picture_converter.h"
#include "codec/video_decoder.h"
#include "decode_fixtures.h"
#include "display/soft_surface.h"
#include "display/video_renderer.h"
#include "support/wait_for.h"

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
  ASSERT_TRUE(WaitFor([&] {
    decoded += renderer.TakeDecodedPictureCount();
    return decoded >= 20;
  }, 20000)) << decoded << " of 20 decoded";
  EXPECT_EQ(decoded, 20);
  // A picture is counted just before it is stored: wait for the last one.
  PictureBuffer picture;
  double psnr = 0;
  EXPECT_TRUE(WaitFor([&] {
    if (renderer.CopyPicture(1, &picture) != 1 || picture.width != 352 || picture.height != 288 ||
        picture.bytesPerPixel != 4) {
      return false;
    }
    psnr = GreyPsnr(picture.Pixels(), ref.back().data(), 352, 288);
    return psnr >= 40.0;
  }, 20000)) << "PSNR " << psnr << " dB";
  EXPECT_EQ(renderer.GetZoomRect(1), (PixelRect{0, 0, 352, 288}));
  EXPECT_EQ(renderer.GetZoomLevel(), 0);
  EXPECT_EQ(renderer.CopyPicture(0, &picture), 0);  // slot 0 shows no channel
  ASSERT_TRUE(renderer.WaitForPendingPasses(5000));
  EXPECT_FALSE(renderer.GetBackBuffer().isNull());
}

Bytes PictureBytes(const PictureBuffer& picture) {
  return Bytes(picture.Pixels(), picture.Pixels() + picture.PictureBytes());
}

// The rectangle of `image` as packed rows.
Bytes RectBytes(const QImage& image, const PixelRect& rect) {
  Bytes out;
  for (int y = rect.top; y < rect.bottom; ++y) {
    const auto* row = image.constScanLine(y) + static_cast<size_t>(rect.left) * 4;
    out.insert(out.end(), row, row + static_cast<size_t>(rect.Width()) * 4);
  }
  return out;
}

// In a 16-pane view each pane shows its picture converted straight to the
// pane's size; whatever needs the picture itself gets it whole and exact,
// converted from the decoded picture the store keeps: the copy (snapshot
// and print take theirs the same way), single view after the split view.
TEST(RendererDecoding, SplitViewPanesAreReducedAndTheWholePictureStaysExact) {
  EncodedStream s;
  ASSERT_TRUE(EncodeStream("render_split_h264", false, 352, 288, 10, 10, &s));
  // The pictures as a worker decodes and converts them, whole and at the
  // pane's size (1280 x 720 in 16 panes: 316 x 176 inside the frames).
  VideoDecoder decoder;
  ASSERT_EQ(CreateVideoDecoder(&decoder, kDecoderH264, s.width, s.height, 4), 0);
  CPictureConverter wholeConverter, paneConverter;
  for (const Bytes& unit : s.accessUnits) {
    DecodedPicture pic;
    ASSERT_EQ(DecodeVideoFrame(&decoder, unit.data(), static_cast<uint32_t>(unit.size()), &pic), 0);
    ASSERT_TRUE(wholeConverter.Convert(pic, pic.height, kCspBgra));
    ASSERT_TRUE(paneConverter.ConvertToSize(pic, pic.height, kCspBgra, 316, 176));
  }
  const Bytes whole(wholeConverter.Pixels(), wholeConverter.Pixels() + 352 * 288 * 4);
  Bytes pane(paneConverter.Pixels(), paneConverter.Pixels() + 316 * 176 * 4);
  for (size_t i = 3; i < pane.size(); i += 4) pane[i] = 0xFF;  // the stretch sets the X byte
  DestroyVideoDecoder(&decoder);

  CDecoderInputQueueSet queues;
  VideoRenderer renderer([](const PresentedFrame&) {}, &queues);
  renderer.SetClientSize(1280, 720);
  renderer.RequestCreateDevice();
  ASSERT_TRUE(WaitFor([&] { return renderer.HasDevice(); }));
  ASSERT_EQ(renderer.SetSplit(16, 0), 1);
  renderer.SetSlotAssignment(1, {1, 0, 1, 1});
  EXPECT_EQ(renderer.GetPaneSize(1).width, 316);
  EXPECT_EQ(renderer.GetPaneSize(1).height, 176);
  for (const Bytes& unit : s.accessUnits) {
    ASSERT_EQ(queues.PushFrame(1, unit.data(), static_cast<uint32_t>(unit.size()), false, 0, 0), 0);
  }
  PictureBuffer copy;
  ASSERT_TRUE(WaitFor([&] { return renderer.CopyPicture(1, &copy) == 1 && PictureBytes(copy) == whole; }, 20000))
      << "the copy is the last picture, whole: " << copy.width << " x " << copy.height;
  EXPECT_EQ(copy.width, 352);
  EXPECT_EQ(copy.height, 288);
  const PixelRect inner = VideoRenderer::GetPaneRect(1280, 720, 1, 16).Deflated(2);
  ASSERT_TRUE(WaitFor(
      [&] { return renderer.WaitForPendingPasses(1000) && RectBytes(renderer.GetBackBuffer(), inner) == pane; }))
      << "the pane shows the picture converted at its size";
  EXPECT_EQ(renderer.GetFullRect(1), (PixelRect{0, 0, 352, 288})) << "the picture's own size, for zoom and print";
  {
    CSingleLock lock(renderer.RenderLock());
    ASSERT_EQ(renderer.CopyPictureToStaging(1), 1);
    EXPECT_EQ(PictureBytes(renderer.StagingPicture()), whole) << "what a snapshot writes";
  }

  // Single view: the whole picture stretched over the view.
  ASSERT_EQ(renderer.SetSplit(1, 1), 1);
  EXPECT_EQ(renderer.GetPaneSize(1).width, 0) << "single view converts whole";
  QImage expected(1280, 720, QImage::Format_RGB32);
  StretchSurfaceRect({reinterpret_cast<const uint32_t*>(whole.data()), 352, 288, 352}, {0, 0, 352, 288},
                     {reinterpret_cast<uint32_t*>(expected.bits()), 1280, 720, 1280}, {0, 0, 1280, 720});
  ASSERT_TRUE(renderer.WaitForPendingPasses(5000));
  const QImage back = renderer.GetBackBuffer();
  EXPECT_EQ(RectBytes(back, {0, 0, 1280, 720}), RectBytes(expected, {0, 0, 1280, 720}));
  ASSERT_EQ(renderer.CopyPicture(1, &copy), 1);
  EXPECT_EQ(PictureBytes(copy), whole);
}

}  // namespace
}  // namespace korvo::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
