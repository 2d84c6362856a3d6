// Decoder input queues, the decoder adapter, the decode session and the
// decode worker threads, on streams encoded by the ffmpeg program and judged
// against the ffmpeg program's own decode of the same access units.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "codec/decode_worker.h"
#include "codec/decoder_input_queue.h"
#include "codec/picture_converter.h"
#include "codec/video_decoder.h"
#include "platform/thread_priority.h"
#include "decode_fixtures.h"
#include "support/wait_for.h"

namespace korvo::test {
namespace {

constexpr double kMinPsnr = 40.0;

struct StreamShape {
  std::string name;
  bool h265;
  int width, height, frames, gop;
  EncodeExtras extras = {};
};

// Streams are encoded once per test process.
const EncodedStream& Stream(const StreamShape& wanted) {
  static std::map<std::string, EncodedStream> cache;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(wanted.name);
  if (it == cache.end()) {
    EncodedStream s;
    if (!EncodeStream(wanted.name, wanted.h265, wanted.width, wanted.height, wanted.frames, wanted.gop, &s,
                      wanted.extras)) {
      s = {};
    }
    it = cache.emplace(wanted.name, std::move(s)).first;
  }
  return it->second;
}

const std::vector<Bytes>& Reference(const EncodedStream& s) {
  static std::map<std::string, std::vector<Bytes>> cache;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  auto it = cache.find(s.path);
  if (it == cache.end()) it = cache.emplace(s.path, ReferenceDecode(s.path, s.width, s.height)).first;
  return it->second;
}

const StreamShape kH264Cif{"h264_cif", false, 352, 288, 20, 10};
const StreamShape kH265Cif{"h265_cif", true, 352, 288, 20, 10};

#define REQUIRE_STREAM(s)                                              \
  ASSERT_FALSE((s).accessUnits.empty()) << "the ffmpeg program failed"; \
  ASSERT_EQ(Reference(s).size(), (s).accessUnits.size())

Bytes NonKeyPayload(size_t size, uint8_t fill) {
  Bytes b(size, fill);
  const uint8_t head[] = {0, 0, 0, 1, 0x41};
  std::memcpy(b.data(), head, std::min(size, sizeof(head)));
  return b;
}

// --- Decoder input queues

TEST(DecoderInputQueue, RoundTripFillsTheHeader) {
  CDecoderInputQueueSet queues;
  const Bytes payload = NonKeyPayload(1000, 0x5A);
  ASSERT_EQ(queues.PushFrame(7, payload.data(), 1000, true, 1525356130, 123, kFrameShow, 9), 0);
  QueuedFrameHeader h;
  Bytes out(kWorkerPayloadCapacity);
  ASSERT_EQ(queues.PopFrame(7, &h, out.data(), kWorkerPayloadCapacity), 0);
  EXPECT_EQ(h.seconds, 1525356130u);
  EXPECT_EQ(h.milliseconds, 123u);
  EXPECT_EQ(h.length, 1000u);
  EXPECT_EQ(h.channel, 7u);
  EXPECT_EQ(h.h265, 1u);
  EXPECT_EQ(h.use, kFrameShow);
  EXPECT_EQ(h.seekSerial, 9u);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
  EXPECT_EQ(queues.PopFrame(7, &h, out.data(), kWorkerPayloadCapacity), -1);
  EXPECT_EQ(queues.Queue(7)->QueuedBytes(), 0u);
  for (int bad : {-1, 36}) {
    EXPECT_EQ(queues.PushFrame(bad, payload.data(), 1000, false, 0, 0), -1);
    EXPECT_EQ(queues.PopFrame(bad, &h, out.data(), kWorkerPayloadCapacity), -1);
  }
}

TEST(DecoderInputQueue, FramesComeOutInOrderAndWakeTheListener) {
  CDecoderInputQueueSet queues;
  std::vector<int> woken;
  queues.SetPushListener([&](int channel) { woken.push_back(channel); });
  for (uint32_t i = 0; i < 5; ++i) {
    const Bytes p = NonKeyPayload(100 + i, static_cast<uint8_t>(i));
    ASSERT_EQ(queues.PushFrame(3, p.data(), static_cast<uint32_t>(p.size()), false, i, 0), 0);
  }
  EXPECT_EQ(woken, std::vector<int>(5, 3));
  EXPECT_EQ(queues.Queue(3)->QueuedFrames(), 5u) << "how far the decoder is behind";
  Bytes out(kWorkerPayloadCapacity);
  for (uint32_t i = 0; i < 5; ++i) {
    QueuedFrameHeader h;
    ASSERT_EQ(queues.PopFrame(3, &h, out.data(), kWorkerPayloadCapacity), 0);
    EXPECT_EQ(h.seconds, i);
    EXPECT_EQ(h.length, 100 + i);
    EXPECT_EQ(out[10], i);
    EXPECT_EQ(queues.Queue(3)->QueuedFrames(), 4 - i);
  }
}

// A frame that cannot be held whole is dropped with everything before it,
// and the queue then waits for a key frame.
TEST(DecoderInputQueue, OversizeFramesAreDroppedUntilTheNextKeyFrame) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  struct Case {
    const char* what;
    uint32_t length;
  } cases[] = {
      {"larger than the popper's buffer", kWorkerPayloadCapacity + 1},
      {"larger than the queue buffer", kQueueBufferSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDecoderInputQueue queue;
    const Bytes big = NonKeyPayload(c.length, 0x11);
    QueuedFrameHeader h;
    h.length = c.length;
    ASSERT_EQ(queue.PushFrame(h, big.data()), 0);
    Bytes out(kWorkerPayloadCapacity);
    EXPECT_EQ(queue.PopFrame(&h, out.data(), kWorkerPayloadCapacity), -1);
    EXPECT_TRUE(queue.NeedsKeyFrame());
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    const Bytes& p = s.accessUnits[1];  // not a key frame
    h.length = static_cast<uint32_t>(p.size());
    ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    EXPECT_EQ(queue.PopFrame(&h, out.data(), kWorkerPayloadCapacity), -1);
    const Bytes& key = s.accessUnits[0];
    h.length = static_cast<uint32_t>(key.size());
    ASSERT_EQ(queue.PushFrame(h, key.data()), 0);
    EXPECT_EQ(queue.PopFrame(&h, out.data(), kWorkerPayloadCapacity), 0);
    EXPECT_FALSE(queue.NeedsKeyFrame());
  }
}

TEST(DecoderInputQueue, PassingTheResetThresholdEmptiesTheQueue) {
  CDecoderInputQueue queue;
  const uint32_t length = 100000;
  const Bytes p = NonKeyPayload(length, 0x22);
  QueuedFrameHeader h;
  h.length = length;
  const uint32_t entry = length + sizeof(QueuedFrameHeader);
  int pushes = 0;
  while (queue.QueuedBytes() + entry <= kQueueResetThreshold) {
    ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    ++pushes;
  }
  EXPECT_EQ(pushes, static_cast<int>(kQueueResetThreshold / entry));
  EXPECT_FALSE(queue.NeedsKeyFrame());
  EXPECT_EQ(queue.QueuedFrames(), static_cast<uint32_t>(pushes));
  ASSERT_EQ(queue.PushFrame(h, p.data()), 0);  // this one passes the threshold
  EXPECT_EQ(queue.QueuedBytes(), 0u);
  EXPECT_EQ(queue.QueuedFrames(), 0u);
  EXPECT_TRUE(queue.NeedsKeyFrame());
}

// A seek's frames come all at once: a group of a high-rate channel (here
// 2.4 MiB of decode-only frames, its target and look-ahead) is held whole,
// where played frames of the same size are a backlog.
TEST(DecoderInputQueue, ASeeksFramesAreNoBacklog) {
  const uint32_t length = 80000;
  const Bytes p = NonKeyPayload(length, 0x33);
  for (const FrameUse role : {kFrameDecodeOnly, kFrameShow}) {
    CDecoderInputQueue queue;
    QueuedFrameHeader h;
    h.length = length;
    h.use = role;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    for (const FrameUse last : {kFrameTarget, kFrameLookAhead, kFrameLastLookAhead}) {
      h.use = role == kFrameShow ? kFrameShow : last;
      ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    }
    const uint32_t all = 33 * (length + static_cast<uint32_t>(sizeof(QueuedFrameHeader)));
    if (role == kFrameShow) {
      EXPECT_LT(queue.QueuedBytes(), kQueueResetThreshold);
      continue;
    }
    EXPECT_EQ(queue.QueuedBytes(), all);
    EXPECT_FALSE(queue.NeedsKeyFrame());
    Bytes out(length);
    QueuedFrameHeader taken;
    for (int i = 0; i < 33; ++i) ASSERT_EQ(queue.PopFrame(&taken, out.data(), length), 0) << i;
    EXPECT_EQ(taken.use, kFrameLastLookAhead);
  }
}

// The room a seek's group needed goes back once the group has been taken
// (or the queue emptied as a backlog), down to what the threshold and the
// largest frame need: a long run does not keep every channel's largest
// group. Played on after it, the buffer grows no more.
TEST(DecoderInputQueue, TheRoomOfASeeksGroupIsGivenBackOnceItIsTaken) {
  const uint32_t length = 80000;
  const Bytes p = NonKeyPayload(length, 0x55);
  struct Case {
    const char* what;
    uint32_t largeKey;  // a large key picture first, 0 for none
    bool popped;        // taken by the worker, or emptied by a backlog
  } cases[] = {
      {"taken", 0, true},
      {"emptied as a backlog", 0, false},
      {"taken, after a 2 MiB key picture", 2u << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDecoderInputQueue queue;
    QueuedFrameHeader h;
    Bytes out(std::max(length, c.largeKey));
    if (c.largeKey != 0) {
      Bytes key = NonKeyPayload(c.largeKey, 0x66);
      key[4] = 0x67;
      h.length = c.largeKey;
      h.use = kFrameShow;
      ASSERT_EQ(queue.PushFrame(h, key.data()), 0);
      ASSERT_EQ(queue.PopFrame(&h, out.data(), c.largeKey), 0);
    }
    const size_t kept =
        std::max<size_t>(kQueueBufferSize, kQueueResetThreshold + (c.largeKey ? c.largeKey + 36 : 0));
    EXPECT_LE(queue.BufferSize(), kept);
    h.length = length;
    h.use = kFrameDecodeOnly;
    for (int i = 0; i < 60; ++i) ASSERT_EQ(queue.PushFrame(h, p.data()), 0);  // 4.8 MB
    EXPECT_GT(queue.BufferSize(), 60u * length);
    if (c.popped) {
      for (int i = 0; i < 60; ++i) ASSERT_EQ(queue.PopFrame(&h, out.data(), length), 0) << i;
    } else {
      h.use = kFrameShow;  // a played frame past the threshold: a backlog
      ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    }
    EXPECT_EQ(queue.QueuedBytes(), 0u);
    EXPECT_EQ(queue.BufferSize(), kept);
    // Played on from the next key frame (a backlog waits for one).
    Bytes key = NonKeyPayload(length, 0x77);
    key[4] = 0x67;
    h.use = kFrameShow;
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(queue.PushFrame(h, i == 0 ? key.data() : p.data()), 0);
      ASSERT_EQ(queue.PopFrame(&h, out.data(), length), 0) << i;
    }
    EXPECT_EQ(queue.BufferSize(), kept);
  }
}

// A queue that has emptied after frames were written deep into its buffer
// (a seek's group, a backlog) starts again on a fresh buffer, whose pages
// are not resident until written; one that stayed shallow keeps its buffer.
// Either way the frames queued afterwards come out as they went in.
TEST(DecoderInputQueue, TheTouchedPagesOfADeepQueueAreGivenBackOnceItEmpties) {
  struct Case {
    const char* what;
    uint32_t length;
    int frames;      // pushed before the queue empties
    bool popped;     // taken by the worker, or emptied by a backlog
    bool released;
  } cases[] = {
      {"one frame at a time", 50000, 1, true, false},
      {"a shallow group", 10000, 6, true, false},  // 60 kB: within kQueueTouchedKeepBytes
      {"a deep group", 50000, 12, true, true},
      {"a backlog", 50000, 23, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t length = c.length;
    const Bytes p = NonKeyPayload(length, 0x55);
    CDecoderInputQueue queue;
    QueuedFrameHeader h;
    h.length = length;
    h.use = c.popped ? kFrameDecodeOnly : kFrameShow;
    Bytes out(length);
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < c.frames; ++i) ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
      const size_t deepest = queue.TouchedBytes();
      EXPECT_GE(deepest, static_cast<size_t>(c.frames) * length);
      EXPECT_EQ(deepest > kQueueTouchedKeepBytes, c.released);
      if (c.popped) {
        for (int i = 0; i < c.frames; ++i) ASSERT_EQ(queue.PopFrame(&h, out.data(), length), 0) << i;
      } else {
        ASSERT_EQ(queue.PushFrame(h, p.data()), 0);  // past the threshold: all of it goes
      }
      EXPECT_EQ(queue.QueuedBytes(), 0u);
      EXPECT_EQ(queue.TouchedBytes(), c.released ? 0u : deepest);
      EXPECT_EQ(queue.BufferSize(), kQueueBufferSize);
    }
    // Frames queued on the fresh buffer come out whole.
    Bytes key = NonKeyPayload(length, 0x77);
    key[4] = 0x67;
    h.use = kFrameShow;
    ASSERT_EQ(queue.PushFrame(h, key.data()), 0);
    ASSERT_EQ(queue.PushFrame(h, p.data()), 0);
    ASSERT_EQ(queue.PopFrame(&h, out.data(), length), 0);
    EXPECT_EQ(out, key);
    ASSERT_EQ(queue.PopFrame(&h, out.data(), length), 0);
    EXPECT_EQ(out, p);
  }
}

// A key picture larger than the worker's first buffer is held whole and
// taken whole, and the frames queued behind it are not taken for a
// backlog; a frame beyond the bound is dropped and the queue waits for the
// next key frame.
TEST(DecoderInputQueue, LargeKeyPicturesAreHeldUpToTheBound) {
  struct Case {
    const char* what;
    uint32_t length;
    bool held;
  } cases[] = {
      {"600 KiB", 600u << 10, true},
      {"5 MiB", 5u << 20, true},
      {"16 MiB", kMaxFrameBytes, true},
      {"16 MiB and a byte", kMaxFrameBytes + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDecoderInputQueueSet queues;
    Bytes key = NonKeyPayload(c.length, 0x33);
    key[4] = 0x67;  // an SPS first: a key frame
    ASSERT_EQ(queues.PushFrame(2, key.data(), c.length, false, 1, 0), 0);
    const Bytes p = NonKeyPayload(200000, 0x44);
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(queues.PushFrame(2, p.data(), 200000, false, 2 + i, 0), 0);
    CDecoderInputQueue* queue = queues.Queue(2);
    EXPECT_LE(queue->BufferSize(), std::max<size_t>(kQueueBufferSize, c.length + 4 * (200000 + 36)));
    if (!c.held) {
      EXPECT_TRUE(queue->NeedsKeyFrame());
      Bytes out(kWorkerPayloadCapacity);
      QueuedFrameHeader h;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(queues.PopFrame(2, &h, out.data(), kWorkerPayloadCapacity), -1);
      EXPECT_EQ(queue->QueuedBytes(), 0u);
      continue;
    }
    EXPECT_EQ(queues.NextFrameLength(2), c.length);
    Bytes out(c.length);
    QueuedFrameHeader h;
    ASSERT_EQ(queues.PopFrame(2, &h, out.data(), c.length), 0);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(out, key);
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(queues.NextFrameLength(2), 200000u);
      ASSERT_EQ(queues.PopFrame(2, &h, out.data(), c.length), 0);
      EXPECT_EQ(h.seconds, 2 + i);
    }
    EXPECT_EQ(queues.NextFrameLength(2), 0u);
  }
}

// --- Decoder adapter

TEST(VideoDecoderAdapter, CreateAndDestroyKeepTheBookkeeping) {
  struct Case {
    int kind, result, kindAfter;
    bool handle;
  } cases[] = {{kDecoderH264, 0, kDecoderH264, true},
               {kDecoderH265, 0, kDecoderH265, true},
               {2, -1, kDecoderNone, false},
               {-1, -1, kDecoderNone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    VideoDecoder d;
    EXPECT_EQ(CreateVideoDecoder(&d, c.kind, 704, 576, 4), c.result);
    EXPECT_EQ(d.kind, c.kindAfter);
    EXPECT_EQ(d.handle != nullptr, c.handle);
    EXPECT_EQ(d.width, c.handle ? 704 : 0);
    EXPECT_EQ(d.height, c.handle ? 576 : 0);
    DestroyVideoDecoder(&d);
    EXPECT_EQ(d.kind, kDecoderNone);
    EXPECT_EQ(d.handle, nullptr);
    EXPECT_EQ(d.width | d.height, 0);
    DecodedPicture pic;
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(DecodeVideoFrame(&d, bytes, sizeof(bytes), &pic), -1);
  }
  VideoDecoder noInstance;
  noInstance.kind = kDecoderH264;
  DecodedPicture pic;
  const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
  EXPECT_EQ(DecodeVideoFrame(&noInstance, bytes, sizeof(bytes), &pic), kDecodeUnusable);
}

// Pictures up to a 4 MP camera's keep one thread; larger ones get one per
// such share begun, at most kMaxDecoderThreads and never more than the
// cores. What a caller asked is never lowered, and an unknown size keeps it.
TEST(VideoDecoderAdapter, LargePicturesGetAThreadPerShare) {
  struct Case {
    int width, height, asked, cores, threads;
  } cases[] = {
      {704, 480, 1, 16, 1},   {1920, 1080, 1, 16, 1}, {2688, 1520, 1, 16, 1}, {2720, 1536, 1, 16, 2},
      {3840, 2160, 1, 16, 3}, {4000, 3000, 1, 16, 3}, {8192, 8192, 1, 16, 4}, {4000, 3000, 1, 2, 2},
      {4000, 3000, 1, 1, 1},  {4000, 3000, 1, 0, 1},  {704, 480, 3, 16, 3},   {4000, 3000, 4, 16, 4},
      {2720, 1536, 3, 2, 3},  {0, 0, 2, 16, 2},       {0, 3000, 1, 16, 1},    {1920, 1080, 9, 16, kMaxDecoderThreads},
      {1920, 1080, 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " asked " + std::to_string(c.asked) +
                 " cores " + std::to_string(c.cores));
    EXPECT_EQ(DecoderThreadsFor(c.width, c.height, c.asked, c.cores), c.threads);
  }
}

class AdapterOnStream : public ::testing::TestWithParam<StreamShape> {};

// Every access unit yields its own picture at once, also when a payload
// carries several units, and the picture is the one ffmpeg decodes.
TEST_P(AdapterOnStream, EveryAccessUnitGivesItsPicture) {
  const EncodedStream& s = Stream(GetParam());
  REQUIRE_STREAM(s);
  const auto& ref = Reference(s);
  VideoDecoder d;
  ASSERT_EQ(CreateVideoDecoder(&d, s.h265 ? kDecoderH265 : kDecoderH264, s.width, s.height, 4), 0);
  CPictureConverter converter;
  // Units 0..2 in one payload, then one unit per payload.
  Bytes batch;
  for (int i = 0; i < 3; ++i) batch.insert(batch.end(), s.accessUnits[i].begin(), s.accessUnits[i].end());
  std::vector<std::pair<Bytes, size_t>> payloads = {{batch, 2}};
  for (size_t i = 3; i < s.accessUnits.size(); ++i) payloads.emplace_back(s.accessUnits[i], i);
  for (const auto& [payload, index] : payloads) {
    SCOPED_TRACE(index);
    DecodedPicture pic;
    ASSERT_EQ(DecodeVideoFrame(&d, payload.data(), static_cast<uint32_t>(payload.size()), &pic), 0);
    ASSERT_EQ(pic.width, s.width);
    ASSERT_EQ(pic.height, s.height);
    ASSERT_TRUE(converter.Convert(pic, pic.height, 64));
    EXPECT_GE(GreyPsnr(converter.Pixels(), ref[index].data(), s.width, s.height), kMinPsnr);
  }
  DestroyVideoDecoder(&d);
}

// The planes of an 8-bit 4:2:0 picture, row by row without their strides.
Bytes PlanesOf(const DecodedPicture& pic) {
  Bytes planes;
  const int chromaWidth = (pic.width + 1) / 2, chromaHeight = (pic.height + 1) / 2;
  for (int y = 0; y < pic.height; ++y) {
    const uint8_t* row = pic.y + static_cast<ptrdiff_t>(y) * pic.lumaStride;
    planes.insert(planes.end(), row, row + pic.width);
  }
  for (const uint8_t* plane : {pic.u, pic.v}) {
    for (int y = 0; y < chromaHeight; ++y) {
      const uint8_t* row = plane + static_cast<ptrdiff_t>(y) * pic.chromaStride;
      planes.insert(planes.end(), row, row + chromaWidth);
    }
  }
  return planes;
}

// A filler data unit of `bytes` payload bytes, which decoders pass over.
Bytes FillerUnit(bool h265, size_t bytes) {
  Bytes unit = h265 ? Bytes{0, 0, 0, 1, 38 << 1, 1} : Bytes{0, 0, 0, 1, 12};
  unit.insert(unit.end(), bytes, 0xFF);
  unit.push_back(0x80);
  return unit;
}

// The decoder copies each unit into a block it reuses while libavcodec
// holds no reference to it. Units sent from one buffer that the caller
// overwrites after each payload (as a worker's payload buffer is), one of
// them swollen past every block before it, decode to the pictures of units
// sent from buffers of their own: also with frame threads, which still
// decode from a unit's bytes when the next ones are sent.
TEST_P(AdapterOnStream, UnitsFromOneOverwrittenBufferDecodeAsUnitsOfTheirOwn) {
  const EncodedStream& s = Stream(GetParam());
  REQUIRE_STREAM(s);
  std::vector<Bytes> units = s.accessUnits;
  const Bytes filler = FillerUnit(s.h265, 256 * 1024);
  Bytes& swollen = units[units.size() / 2];
  swollen.insert(swollen.end(), filler.begin(), filler.end());
  size_t largest = 0;
  for (const Bytes& unit : units) largest = std::max(largest, unit.size());
  const auto decodeAll = [&](int threads, bool oneBuffer) {
    VideoDecoder d;
    EXPECT_EQ(CreateVideoDecoderThreaded(&d, s.h265 ? kDecoderH265 : kDecoderH264, s.width, s.height, threads), 0);
    std::vector<Bytes> pictures;
    const auto takePictures = [&] {
      DecodedPicture pic;
      while (ReceiveVideoPicture(&d, &pic) == 0) pictures.push_back(PlanesOf(pic));
    };
    Bytes buffer(largest);
    for (size_t i = 0; i < units.size(); ++i) {
      const Bytes& unit = units[i];
      const uint8_t* bytes = unit.data();
      if (oneBuffer) bytes = static_cast<const uint8_t*>(std::memcpy(buffer.data(), unit.data(), unit.size()));
      EXPECT_EQ(SendVideoPayload(&d, bytes, static_cast<uint32_t>(unit.size()), static_cast<int64_t>(i)), 0);
      takePictures();
      std::fill(buffer.begin(), buffer.end(), static_cast<uint8_t>(0xA5 + i));
    }
    EXPECT_EQ(DrainVideoDecoder(&d), 0);
    takePictures();
    DestroyVideoDecoder(&d);
    return pictures;
  };
  const std::vector<Bytes> expected = decodeAll(1, false);
  ASSERT_EQ(expected.size(), units.size());
  for (const int threads : {1, 3}) {
    const std::vector<Bytes> got = decodeAll(threads, true);
    ASSERT_EQ(got.size(), expected.size()) << threads << " threads";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "picture " << i << ", " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, AdapterOnStream, ::testing::Values(kH264Cif, kH265Cif),
                         [](const auto& info) { return info.param.name; });

// --- Colour: range, matrix, chroma format and bit depth as each stream says

// PSNR of a picture converted to outWidth x outHeight against the packed
// BGRA `whole` picture, each output pixel judged against the pixel under
// its centre, over the pixels whose surroundings in `whole` have one
// colour: at a colour edge the half-resolution chroma of a sampled picture
// may come from the neighbouring output pixel, elsewhere the colours must
// be the same. `flat` counts the pixels judged.
double FlatColourPsnr(const uint8_t* got, const uint8_t* whole, int width, int height, int outWidth, int outHeight,
                      int* flat) {
  // Source pixels around that must agree: one output pixel and a little.
  const int reach = 2 * std::max((width + outWidth - 1) / outWidth, (height + outHeight - 1) / outHeight) + 1;
  constexpr int kSameLevels = 6;
  const auto at = [&](int x, int y) { return whole + (static_cast<size_t>(y) * width + x) * 4; };
  double squares = 0;
  *flat = 0;
  for (int y = 0; y < outHeight; ++y) {
    const int sy = static_cast<int>((2 * y + 1) * static_cast<int64_t>(height) / (2 * outHeight));
    for (int x = 0; x < outWidth; ++x) {
      const int sx = static_cast<int>((2 * x + 1) * static_cast<int64_t>(width) / (2 * outWidth));
      const uint8_t* centre = at(sx, sy);
      bool same = true;
      for (int dy = -reach; dy <= reach && same; ++dy) {
        for (int dx = -reach; dx <= reach && same; ++dx) {
          const uint8_t* p = at(std::clamp(sx + dx, 0, width - 1), std::clamp(sy + dy, 0, height - 1));
          for (int k = 0; k < 3; ++k) same = same && std::abs(p[k] - centre[k]) <= kSameLevels;
        }
      }
      if (!same) continue;
      ++*flat;
      const uint8_t* g = got + (static_cast<size_t>(y) * outWidth + x) * 4;
      for (int k = 0; k < 3; ++k) squares += (g[k] - centre[k]) * (g[k] - centre[k]);
    }
  }
  if (*flat == 0) return 0;
  const double mse = squares / (3.0 * *flat);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Pixels of a BGRA picture whose alpha byte is not 0xFF.
int TransparentPixels(const uint8_t* bgra, int pixels) {
  int count = 0;
  for (int i = 0; i < pixels; ++i) count += bgra[4 * i + 3] != 0xFF ? 1 : 0;
  return count;
}

struct ColourCase {
  StreamShape shape;
  // How the picture is misread when the stream's word is ignored: the
  // conversion then falls well below the bar (the fixture tells them apart).
  int misreadRange;   // -1: no such misreading
  int misreadMatrix;  // -1: no such misreading
};

class ColourOnStream : public ::testing::TestWithParam<ColourCase> {};

// Every picture equals the ffmpeg program's own conversion to RGB, also in
// its colours; and reading the stream at the usual range or matrix instead
// would not.
TEST_P(ColourOnStream, PicturesMatchTheReferenceInTheirColours) {
  const ColourCase& c = GetParam();
  const EncodedStream& s = Stream(c.shape);
  REQUIRE_STREAM(s);
  const auto& ref = Reference(s);
  VideoDecoder d;
  ASSERT_EQ(CreateVideoDecoder(&d, s.h265 ? kDecoderH265 : kDecoderH264, s.width, s.height, 4), 0);
  CPictureConverter converter;
  for (size_t i = 0; i < s.accessUnits.size(); ++i) {
    SCOPED_TRACE(i);
    DecodedPicture pic;
    ASSERT_EQ(DecodeVideoFrame(&d, s.accessUnits[i].data(), static_cast<uint32_t>(s.accessUnits[i].size()), &pic),
              0);
    ASSERT_TRUE(converter.Convert(pic, pic.height, kCspBgra));
    EXPECT_GE(ColourPsnr(converter.Pixels(), ref[i].data(), s.width, 0, s.height), kMinPsnr);
    // The display copies such pictures' rows as they are (ConvertsOpaque).
    ASSERT_TRUE(ConvertsOpaque(kCspBgra));
    EXPECT_EQ(TransparentPixels(converter.Pixels(), s.width * s.height), 0);
    if (i != 0) continue;
    // Converted straight to a pane's size (odd sides, so the padded row and
    // the last chroma column are crossed): the pane shows what a stretch of
    // the reference would, in the same colours.
    {
      const int paneWidth = s.width * 4 / 9 | 1;
      const int paneHeight = s.height * 5 / 11 | 1;
      CPictureConverter reduced;
      ASSERT_TRUE(reduced.ConvertToSize(pic, pic.height, kCspBgra, paneWidth, paneHeight));
      int flat = 0;
      EXPECT_GE(FlatColourPsnr(reduced.Pixels(), ref[i].data(), s.width, s.height, paneWidth, paneHeight, &flat),
                kMinPsnr);
      EXPECT_GT(flat, paneWidth * paneHeight / 3) << "too few pixels away from edges to judge";
      EXPECT_EQ(TransparentPixels(reduced.Pixels(), paneWidth * paneHeight), 0);
    }
    for (const auto& [range, matrix] : {std::pair{c.misreadRange, -1}, std::pair{-1, c.misreadMatrix}}) {
      if (range < 0 && matrix < 0) continue;
      DecodedPicture misread = pic;
      if (range >= 0) misread.fullRange = range;
      if (matrix >= 0) misread.matrix = matrix;
      CPictureConverter other;
      ASSERT_TRUE(other.Convert(misread, pic.height, kCspBgra));
      EXPECT_LT(ColourPsnr(other.Pixels(), ref[i].data(), s.width, 0, s.height), 35) << range << " " << matrix;
    }
  }
  DestroyVideoDecoder(&d);
}

constexpr int kLimited = 0, kBt601 = 5, kNone = -1;

INSTANTIATE_TEST_SUITE_P(
    Streams, ColourOnStream,
    ::testing::Values(
        ColourCase{{"h264_limited", false, 352, 288, 6, 3}, 1, kNone},
        ColourCase{{"h264_yuvj420p", false, 352, 288, 6, 3, {"yuvj420p", ""}}, kLimited, kNone},
        ColourCase{{"h265_range_pc", true, 352, 288, 6, 3, {"yuv420p", "-color_range pc"}}, kLimited, kNone},
        ColourCase{{"h264_bt709", false, 352, 288, 6, 3,
                    {"yuv420p", "-colorspace bt709 -color_primaries bt709 -color_trc bt709"}},
                   kNone, kBt601},
        ColourCase{{"h264_yuv422p", false, 352, 288, 6, 3, {"yuv422p", ""}}, kNone, kNone},
        ColourCase{{"h265_yuv422p", true, 352, 288, 6, 3, {"yuv422p", ""}}, kNone, kNone},
        ColourCase{{"h264_yuv444p", false, 352, 288, 6, 3, {"yuv444p", ""}}, kNone, kNone},
        ColourCase{{"h265_yuv444p", true, 352, 288, 6, 3, {"yuv444p", ""}}, kNone, kNone},
        ColourCase{{"h264_yuv420p10", false, 352, 288, 6, 3, {"yuv420p10le", ""}}, kNone, kNone},
        ColourCase{{"h265_yuv420p10", true, 352, 288, 6, 3, {"yuv420p10le", "-colorspace bt709"}}, kNone, kBt601}),
    [](const auto& info) { return info.param.shape.name; });

// Converter tests on the first picture of the CIF stream, decoded; its
// planes stay valid for the whole test.
class PictureConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_STREAM(s);
    ASSERT_EQ(CreateVideoDecoder(&decoder_, kDecoderH264, s.width, s.height, 4), 0);
    ASSERT_EQ(DecodeVideoFrame(&decoder_, s.accessUnits[0].data(), static_cast<uint32_t>(s.accessUnits[0].size()),
                               &pic),
              0);
  }
  void TearDown() override { DestroyVideoDecoder(&decoder_); }

  const EncodedStream& s = Stream(kH264Cif);
  const int w = s.width, h = s.height;
  DecodedPicture pic;

 private:
  VideoDecoder decoder_;
};

// A converter's room follows the pictures it makes: the room of a whole
// picture is given back once it makes pane pictures of less than half of
// it, and is not made anew for small changes of the pane (the same block
// serves). Each step's picture is still the decoded one.
TEST_F(PictureConverterTest, RoomFollowsThePicturesMade) {
  const size_t whole = static_cast<size_t>(w) * h * 4;
  CPictureConverter reference;
  ASSERT_TRUE(reference.Convert(pic, h, kCspBgra));
  const Bytes bgra(reference.Pixels(), reference.Pixels() + whole);
  struct Step {
    int width, height;  // 0: the whole picture
    bool sameBlock;     // the block of the step before serves
  } steps[] = {
      {0, 0, false},            // the first picture
      {w - 8, h - 8, true},     // a pane slightly smaller: the room serves
      {w / 2, h / 2, false},    // a quarter: the whole picture's room goes
      {w / 2 - 2, h / 2, true},
      {0, 0, false},            // whole again: grows
      {w * 3 / 4, h * 3 / 4, true},  // more than half of it
      {w / 4, h / 4, false},    // a sixteenth
      {w / 16, h / 16, true},   // less than 64 KiB to save
  };
  CPictureConverter converter;
  const uint8_t* block = nullptr;
  for (const Step& step : steps) {
    const int outWidth = step.width ? step.width : w;
    const int outHeight = step.height ? step.height : h;
    SCOPED_TRACE(std::to_string(outWidth) + " x " + std::to_string(outHeight));
    ASSERT_TRUE(converter.ConvertToSize(pic, h, kCspBgra, outWidth, outHeight));
    const size_t bytes = static_cast<size_t>(outWidth) * outHeight * 4;
    EXPECT_GE(converter.OutputCapacity(), bytes);
    EXPECT_LE(converter.OutputCapacity(), std::max(2 * bytes, bytes + PixelBlock::kMinShrinkBytes));
    EXPECT_EQ(converter.Pixels() == block, step.sameBlock);
    block = converter.Pixels();
    int flat = 0;
    EXPECT_GE(FlatColourPsnr(converter.Pixels(), bgra.data(), w, h, outWidth, outHeight, &flat), kMinPsnr);
  }
}

// A pane picture is sampled and converted a strip of rows at a time; it is
// byte for byte the picture the same samples give converted at once: the
// luma sample under each output pixel's centre, the chroma sample where
// the first output pixel of its pair takes its luma, an odd height padded
// with its last row, bottom-up rows sampled from the bottom. Pane sizes on
// both sides of a strip, with widths the converter writes wide, and even
// widths short of whole groups of eight (two and four rows of them end to
// end make the converter's wide rows), in heights that end in a part of a
// strip, in both four- and three-byte forms.
TEST_F(PictureConverterTest, PanePicturesInStripsEqualTheWholeConversionOfTheirSamples) {
  constexpr int kYuv420p = 0;  // libavutil's AV_PIX_FMT_YUV420P, what the sampling below reads
  ASSERT_EQ(pic.pixelFormat, kYuv420p);
  const auto under = [](int at, int in, int out) {
    return static_cast<int>((static_cast<int64_t>(2 * at + 1) * in) / (2 * static_cast<int64_t>(out)));
  };
  const struct {
    int width, height;
    bool bottomUp;
    int colorSpace = kCspBgra;
  } panes[] = {{316, 176, false}, {w / 3, h / 3 | 1, false}, {w * 4 / 9 | 1, h * 5 / 11 | 1, true},
               {w - 1, h - 2, false}, {w / 2, CPictureConverter::kStripRows - 1, false},
               {w / 2 + 3, CPictureConverter::kStripRows + 1, true}, {183, 113, true},
               {w - 4, h - 2, false}, {178, 101, true}, {234, CPictureConverter::kStripRows + 2, false},
               {w - 4, h / 2 + 7, true, kCspBgr}, {182, 150, false, kCspBgr}};
  for (const auto& pane : panes) {
    SCOPED_TRACE(std::to_string(pane.width) + " x " + std::to_string(pane.height) + (pane.bottomUp ? " bottom-up" : "") +
                 " in " + std::to_string(pane.colorSpace));
    const int ow = pane.width, oh = pane.height;
    const int bytesPerPixel = BytesPerPixelOf(pane.colorSpace);
    const int rows = oh + (oh & 1);
    const int lastRow = oh - 1;
    const auto pictureRow = [&](int r) {
      const int shown = std::min(r, lastRow);
      return under(pane.bottomUp ? lastRow - shown : shown, h, oh);
    };
    const int cw = (ow + 1) / 2, crows = rows / 2;
    const int lumaStride = (ow + 31) / 32 * 32, chromaStride = (cw + 31) / 32 * 32;
    Bytes luma(static_cast<size_t>(lumaStride) * rows), u(static_cast<size_t>(chromaStride) * crows),
        v(static_cast<size_t>(chromaStride) * crows);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* in = pic.y + static_cast<ptrdiff_t>(pictureRow(r)) * pic.lumaStride;
      for (int c = 0; c < lumaStride; ++c) luma[static_cast<size_t>(r) * lumaStride + c] = in[under(std::min(c, ow - 1), w, ow)];
    }
    for (int r = 0; r < crows; ++r) {
      const int from = pictureRow(std::min(r * 2, rows - 1)) / 2;
      for (int c = 0; c < chromaStride; ++c) {
        const int column = under(std::min(std::min(c, cw - 1) * 2, ow - 1), w, ow) / 2;
        u[static_cast<size_t>(r) * chromaStride + c] = pic.u[static_cast<ptrdiff_t>(from) * pic.chromaStride + column];
        v[static_cast<size_t>(r) * chromaStride + c] = pic.v[static_cast<ptrdiff_t>(from) * pic.chromaStride + column];
      }
    }
    DecodedPicture samples = pic;
    samples.y = luma.data();
    samples.u = u.data();
    samples.v = v.data();
    samples.width = ow;
    samples.height = rows;
    samples.lumaStride = lumaStride;
    samples.chromaStride = chromaStride;
    samples.frame = nullptr;
    CPictureConverter whole, strips;
    ASSERT_TRUE(whole.Convert(samples, rows, pane.colorSpace));
    ASSERT_TRUE(strips.ConvertToSize(pic, h, pane.colorSpace | (pane.bottomUp ? kCspVFlip : 0), ow, oh));
    const size_t bytes = static_cast<size_t>(ow) * oh * bytesPerPixel;
    EXPECT_EQ(Bytes(strips.Pixels(), strips.Pixels() + bytes), Bytes(whole.Pixels(), whole.Pixels() + bytes));
  }
}

// The output formats the display may ask for hold the same picture: the
// 32- and 24-bit orders are the BGRA samples rearranged, the flipped form
// is the rows upside down, the 16-bit forms fill two bytes a pixel.
TEST_F(PictureConverterTest, EveryOutputFormatHoldsThePicture) {
  CPictureConverter bgraConverter;
  ASSERT_TRUE(bgraConverter.Convert(pic, h, kCspBgra));
  const Bytes bgra(bgraConverter.Pixels(), bgraConverter.Pixels() + static_cast<size_t>(w) * h * 4);
  struct Case {
    const char* name;
    int colorSpace, bytes;
    std::array<int, 3> bgrAt;  // where blue, green and red sit; -1: not a byte of its own
    bool flipped;
  } cases[] = {
      {"BGRA", kCspBgra, 4, {0, 1, 2}, false},  {"RGBA", kCspRgba, 4, {2, 1, 0}, false},
      {"ARGB", kCspArgb, 4, {3, 2, 1}, false},  {"ABGR", kCspAbgr, 4, {1, 2, 3}, false},
      {"BGR", kCspBgr, 3, {0, 1, 2}, false},    {"RGB", kCspRgb, 3, {2, 1, 0}, false},
      {"flipped BGRA", kCspBgra | kCspVFlip, 4, {0, 1, 2}, true},
      {"YUY2", kCspYuy2, 2, {-1, -1, -1}, false}, {"RGB565", kCspRgb565, 2, {-1, -1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BytesPerPixelOf(c.colorSpace), c.bytes);
    CPictureConverter converter;
    ASSERT_TRUE(converter.Convert(pic, h, c.colorSpace));
    ASSERT_GE(converter.OutputCapacity(), static_cast<size_t>(w) * h * c.bytes);
    const uint8_t* out = converter.Pixels();
    if (c.bgrAt[0] < 0) {
      // A 16-bit form of a busy picture: not one flat value.
      EXPECT_NE(std::count(out, out + static_cast<size_t>(w) * h * 2, out[0]), w * h * 2);
      continue;
    }
    // Formats without a fast path upsample the chroma another way: close,
    // not equal. A wrong byte order would be far off.
    Bytes rearranged(bgra.size(), 0);
    for (int y = 0; y < h; ++y) {
      const int row = c.flipped ? h - 1 - y : y;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = out + (static_cast<size_t>(row) * w + x) * c.bytes;
        uint8_t* q = rearranged.data() + (static_cast<size_t>(y) * w + x) * 4;
        for (int k = 0; k < 3; ++k) q[k] = p[c.bgrAt[k]];
      }
    }
    EXPECT_GE(ColourPsnr(rearranged.data(), bgra.data(), w, 0, h), kMinPsnr);
  }
  EXPECT_EQ(BytesPerPixelOf(0), 0);
  CPictureConverter converter;
  EXPECT_FALSE(converter.Convert(pic, h, 0));
  EXPECT_FALSE(converter.Convert(pic, h + 1, kCspBgra));
  DecodedPicture unknown = pic;
  unknown.pixelFormat = -1;
  EXPECT_FALSE(converter.Convert(unknown, h, kCspBgra));
  // A reduced size lies within the picture.
  for (const auto& [outWidth, outHeight] : {std::pair{w + 2, h / 2}, std::pair{w / 2, h + 2}, std::pair{0, h / 2},
                                            std::pair{w / 2, 0}, std::pair{-4, -4}}) {
    EXPECT_FALSE(converter.ConvertToSize(pic, h, kCspBgra, outWidth, outHeight)) << outWidth << " x " << outHeight;
  }
  // Every output form at a reduced size is the same pane picture: the
  // flipped rows upside down, the 24-bit form rearranged.
  const int pw = w / 3, ph = h / 3 | 1;
  CPictureConverter upright, flipped, packed;
  ASSERT_TRUE(upright.ConvertToSize(pic, h, kCspBgra, pw, ph));
  ASSERT_TRUE(flipped.ConvertToSize(pic, h, kCspBgra | kCspVFlip, pw, ph));
  ASSERT_TRUE(packed.ConvertToSize(pic, h, kCspBgr, pw, ph));
  Bytes unflipped(static_cast<size_t>(pw) * ph * 4), unpacked(static_cast<size_t>(pw) * ph * 4);
  for (int y = 0; y < ph; ++y) {
    std::memcpy(&unflipped[static_cast<size_t>(y) * pw * 4], flipped.Pixels() + static_cast<size_t>(ph - 1 - y) * pw * 4,
                static_cast<size_t>(pw) * 4);
    for (int x = 0; x < pw; ++x) {
      std::memcpy(&unpacked[(static_cast<size_t>(y) * pw + x) * 4], packed.Pixels() + (static_cast<size_t>(y) * pw + x) * 3,
                  3);
    }
  }
  for (const uint8_t* form : {upright.Pixels(), static_cast<const uint8_t*>(unflipped.data()),
                              static_cast<const uint8_t*>(unpacked.data())}) {
    int flat = 0;
    EXPECT_GE(FlatColourPsnr(form, bgra.data(), w, h, pw, ph, &flat), kMinPsnr);
    EXPECT_GT(flat, pw * ph / 3);
  }
}

// --- Decode session (one worker's state, driven without a thread)

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : session_(&sink_, 0, [](uint32_t) {}) { sink_.Assign(0, 0); }

  // Pushes units [from, to) of `s` through the queue and the session;
  // returns the unit index of every stored picture.
  std::vector<size_t> Play(const EncodedStream& s, size_t from, size_t to, FrameUse role = kFrameShow) {
    std::vector<size_t> storedUnits;
    for (size_t i = from; i < to; ++i) {
      const Bytes& u = s.accessUnits[i];
      EXPECT_EQ(queues_.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, 0, 0, role), 0);
      if (PopAndProcess() == FrameOutcome::kStored) storedUnits.push_back(i);
    }
    return storedUnits;
  }

  FrameOutcome PopAndProcess() {
    const int channel = session_.ChannelToDecode();
    if (channel < 0) return FrameOutcome::kSkipped;
    QueuedFrameHeader h;
    if (queues_.PopFrame(channel, &h, session_.PayloadBuffer(), kWorkerPayloadCapacity) != 0) {
      return FrameOutcome::kSkipped;
    }
    return session_.ProcessFrame(h, session_.PayloadBuffer());
  }

  // Every stored picture (from `first` on) against the reference of its unit.
  void ExpectMatches(const EncodedStream& s, const std::vector<size_t>& units, size_t first = 0) {
    const auto stored = sink_.Stored();
    ASSERT_EQ(stored.size(), first + units.size());
    const auto& ref = Reference(s);
    for (size_t k = 0; k < units.size(); ++k) {
      const StoredPicture& p = stored[first + k];
      SCOPED_TRACE(units[k]);
      ASSERT_EQ(p.width, s.width);
      ASSERT_EQ(p.bytesPerPixel, 4);
      EXPECT_GE(GreyPsnr(p.pixels.data(), ref[units[k]].data(), p.width, p.height), kMinPsnr);
    }
  }

  RecordingSink sink_;
  CDecoderInputQueueSet queues_;
  CDecodeSession session_;
};

std::vector<size_t> Range(size_t from, size_t to) {
  std::vector<size_t> v;
  for (size_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST_F(SessionTest, StoredPicturesMatchTheReferenceForBothCodecs) {
  for (const StreamShape& wanted : {kH264Cif, kH265Cif}) {
    SCOPED_TRACE(wanted.name);
    const EncodedStream& s = Stream(wanted);
    REQUIRE_STREAM(s);
    const size_t before = sink_.StoredCount();
    const auto units = Play(s, 0, s.accessUnits.size());
    EXPECT_EQ(units, Range(0, s.accessUnits.size()));
    ExpectMatches(s, units, before);
    EXPECT_EQ(session_.Decoder().kind, wanted.h265 ? kDecoderH265 : kDecoderH264);
  }
  const auto resets = sink_.ZoomResets();
  ASSERT_EQ(resets.size(), 1u);  // both streams are 352 x 288
  EXPECT_EQ(resets[0], (std::array<int, 3>{0, 352, 288}));
}

TEST_F(SessionTest, FramesBeforeTheFirstKeyFrameAreSkipped) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  const auto units = Play(s, 1, s.accessUnits.size());
  EXPECT_EQ(units, Range(10, 20));
  ExpectMatches(s, units);
}

TEST_F(SessionTest, FramesPerKeyFrameLimit) {
  const EncodedStream& s = Stream({"h264_gop50", false, 176, 144, 100, 50});
  REQUIRE_STREAM(s);
  struct Case {
    int limit;
    std::vector<size_t> expected;
  } cases[] = {{1, {0, 50}}, {30, [] {
                                auto v = Range(0, 30);
                                for (size_t i = 50; i < 80; ++i) v.push_back(i);
                                return v;
                              }()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    sink_.framesPerKeyFrame = c.limit;
    const size_t before = sink_.StoredCount();
    const auto units = Play(s, 0, s.accessUnits.size());
    EXPECT_EQ(units, c.expected);
    ExpectMatches(s, units, before);
  }
}

TEST_F(SessionTest, SizeChangeAtAKeyFrameRecreatesTheDecoder) {
  const EncodedStream& a = Stream({"h264_704x576", false, 704, 576, 10, 10});
  const EncodedStream& b = Stream({"h264_1280x720", false, 1280, 720, 10, 10});
  REQUIRE_STREAM(a);
  REQUIRE_STREAM(b);
  ExpectMatches(a, Play(a, 0, 10));
  EXPECT_EQ(session_.Decoder().width, 704);
  const auto units = Play(b, 0, 10);
  EXPECT_EQ(units, Range(0, 10));
  ExpectMatches(b, units, 10);
  EXPECT_EQ(session_.Decoder().width, 1280);
  EXPECT_EQ(session_.Decoder().height, 720);
  const auto resets = sink_.ZoomResets();
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_EQ(resets[1], (std::array<int, 3>{0, 1280, 720}));
}

TEST_F(SessionTest, PaddedAndFieldHeights) {
  struct Case {
    StreamShape wanted;
    int storedHeight, decoderHeight;
  } cases[] = {{{"h264_1920x1088", false, 1920, 1088, 2, 2}, 1080, 1088},
               {{"h264_720x288", false, 720, 288, 2, 2}, 288, 576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.name);
    const EncodedStream& s = Stream(c.wanted);
    REQUIRE_STREAM(s);
    const size_t before = sink_.StoredCount();
    EXPECT_EQ(Play(s, 0, 2).size(), 2u);
    EXPECT_EQ(session_.Decoder().height, c.decoderHeight);
    const auto stored = sink_.Stored();
    ASSERT_EQ(stored.size(), before + 2);
    EXPECT_EQ(stored.back().height, c.storedHeight);
    EXPECT_GE(GreyPsnr(stored.back().pixels.data(), Reference(s)[1].data(), s.width, c.storedHeight), kMinPsnr);
  }
}

// After the reset rule empties the queue, decoding resumes at the next key
// frame and the pictures are still right.
TEST_F(SessionTest, DecodingResumesRightAfterTheQueueReset) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  CDecoderInputQueue* queue = queues_.Queue(0);
  size_t pushed = 0;  // units pushed, counted over repeated rounds
  size_t resetAt = 0;
  const size_t n = s.accessUnits.size();
  while (!queue->NeedsKeyFrame()) {
    const Bytes& u = s.accessUnits[pushed % n];
    ASSERT_EQ(queues_.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), false, 0, 0), 0);
    resetAt = pushed++;
    ASSERT_LT(pushed, 100000u);
  }
  const size_t total = pushed + 2 * n;
  for (; pushed < total; ++pushed) {
    const Bytes& u = s.accessUnits[pushed % n];
    ASSERT_EQ(queues_.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), false, 0, 0), 0);
  }
  std::vector<size_t> expected;
  for (size_t i = resetAt + 1; i < total; ++i) {
    if (!expected.empty() || s.keyUnit[i % n]) expected.push_back(i % n);
  }
  std::vector<size_t> got;
  while (queue->QueuedBytes() > 0) {
    if (PopAndProcess() == FrameOutcome::kStored) got.push_back(0);
  }
  ASSERT_EQ(got.size(), expected.size());
  ExpectMatches(s, expected);
}

TEST_F(SessionTest, OtherCodecWaitsForItsOwnKeyFrame) {
  const EncodedStream& a = Stream(kH264Cif);
  const EncodedStream& b = Stream(kH265Cif);
  REQUIRE_STREAM(a);
  REQUIRE_STREAM(b);
  Play(a, 0, 5);
  EXPECT_EQ(Play(b, 5, 20), Range(10, 20));
  EXPECT_EQ(session_.Decoder().kind, kDecoderH265);
}

TEST_F(SessionTest, LayoutOrChannelChangeWaitsForTheNextKeyFrame) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  Play(s, 0, 5);
  sink_.splitCount = 4;
  EXPECT_EQ(Play(s, 5, 20), Range(10, 20));
  sink_.Assign(0, 1);  // another channel, then back: the decoding flag drops
  EXPECT_EQ(session_.ChannelToDecode(), 1);
  sink_.Assign(0, 0);
  EXPECT_EQ(Play(s, 0, 20), Range(0, 20));
  sink_.Assign(0, -1);
  EXPECT_EQ(Play(s, 0, 20), std::vector<size_t>{});
}

// The payloads kept for resuming a group hold room that doubles as a group
// grows: once the group cannot be resumed any more (its decoder finished
// by a layout change, or the group past the bound of what is kept) the
// room is given back instead of staying at the largest size it ever had.
// Decoding goes on as before.
TEST_F(SessionTest, AGroupsRoomIsGivenBackOnceItCannotBeResumed) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  ASSERT_TRUE(s.keyUnit[0]);
  ASSERT_TRUE(s.keyUnit[10]);
  struct Case {
    const char* what;
    bool layoutChange;  // otherwise: payloads padded past the bound
  } cases[] = {{"a layout change", true}, {"a group past the bound", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink_.splitCount = 16;
    Play(s, 0, 12);  // a group, and the next one begun
    ASSERT_GE(session_.KeptGroupCapacity(), s.accessUnits[10].size() + s.accessUnits[11].size());
    size_t resumeAt = 13;
    if (c.layoutChange) {
      sink_.splitCount = 4;
      EXPECT_EQ(Play(s, 12, 13), std::vector<size_t>{});  // waits for the next key frame
    } else {
      // Zero bytes behind a unit are its stream's trailing zeros: the
      // pictures stay decodable, the kept bytes pass 16 MiB at the fourth.
      constexpr size_t kPadding = 5u << 20;
      for (size_t i = 12; i < 16; ++i) {
        SCOPED_TRACE(i);
        Bytes padded = s.accessUnits[i];
        padded.resize(padded.size() + kPadding, 0);
        QueuedFrameHeader h;
        h.length = static_cast<uint32_t>(padded.size());
        ASSERT_EQ(session_.ChannelToDecode(), 0);
        EXPECT_EQ(session_.ProcessFrame(h, padded.data()), FrameOutcome::kStored);
        if (i < 15) {
          EXPECT_GE(session_.KeptGroupCapacity(), (i - 11) * kPadding);
        }
      }
      resumeAt = 16;
    }
    EXPECT_EQ(session_.KeptGroupCapacity(), 0u);
    const size_t before = sink_.StoredCount();
    const auto units = Play(s, resumeAt, 20);
    if (c.layoutChange) {
      EXPECT_EQ(units, std::vector<size_t>{});
      const auto next = Play(s, 0, 20);
      EXPECT_EQ(next, Range(0, 20));
      ExpectMatches(s, next, before);
    } else {
      EXPECT_EQ(units, Range(resumeAt, 20));
      ExpectMatches(s, units, before);
    }
  }
}

// Outside bytes never crash or overrun; the next good key frame decodes.
TEST_F(SessionTest, BadPayloadsAreSurvived) {
  const EncodedStream& good = Stream(kH264Cif);
  const EncodedStream& huge = Stream({"h264_4096x2304", false, 4096, 2304, 1, 1});
  REQUIRE_STREAM(good);
  REQUIRE_STREAM(huge);
  std::mt19937 random(5);
  auto randomBytes = [&](size_t n, bool startCode) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(random());
    if (startCode && n >= 5) {
      b[0] = b[1] = b[2] = 0;
      b[3] = 1;
    }
    return b;
  };
  H264SpsFields bigSps;
  bigSps.widthInMbsMinus1 = 1023;
  bigSps.heightInMapUnitsMinus1 = 1023;
  Bytes bigKey = BuildH264KeyFrame(bigSps);
  Bytes garbageAfterBigSps = bigKey;
  const Bytes tail = randomBytes(3000, false);
  garbageAfterBigSps.insert(garbageAfterBigSps.end(), tail.begin(), tail.end());
  const Bytes& key = good.accessUnits[0];
  struct Case {
    const char* what;
    Bytes payload;
    bool h265;
  } cases[] = {
      {"random bytes", randomBytes(5000, false), false},
      {"random after a start code", randomBytes(5000, true), true},
      {"random key-looking H.264", [&] { Bytes b = randomBytes(4000, true); b[4] = 0x67; return b; }(), false},
      {"random key-looking H.265", [&] { Bytes b = randomBytes(4000, true); b[4] = 0x40; b[5] = 1; return b; }(),
       true},
      {"truncated key frame", Bytes(key.begin(), key.begin() + static_cast<long>(key.size() / 2)), false},
      {"parameter sets only", Bytes(key.begin(), key.begin() + 40), false},
      {"16384 x 16384 SPS", garbageAfterBigSps, false},
      {"4096 x 2304 picture", huge.accessUnits[0], false},
      {"tiny", Bytes{0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(queues_.PushFrame(0, c.payload.data(), static_cast<uint32_t>(c.payload.size()), c.h265, 0, 0), 0);
    PopAndProcess();
    // The large pictures' decoder has frame threads: what a payload brings
    // (a picture, an error and the last good picture restored) comes out
    // frames later. The drain a stop of the frames brings settles it here,
    // before the good stream is counted.
    session_.DrainHeldPictures();
    for (const auto& p : sink_.Stored()) {
      EXPECT_LE(p.width, kMaxDecodedWidth);
      EXPECT_LE(p.height, kMaxDecodedHeight);
    }
    const size_t before = sink_.StoredCount();
    const auto units = Play(good, 0, 10);
    EXPECT_EQ(units, Range(0, 10));
    ExpectMatches(good, units, before);
  }
}

// --- Streams with B pictures: display order, nothing lost, nothing twice

const StreamShape kH264Bframes{"h264_bf3", false, 352, 288, 40, 20, {"yuv420p", "", 3}};
const StreamShape kH265Bframes{"h265_bf4", true, 352, 288, 40, 20, {"yuv420p", "", 4}};

// A frame pushed ahead of its time hands its pictures over to wait for its
// time (the display shows each when the clock reaches it), with the epoch
// it was pushed in; a frame pushed at its time, and a drain, hand theirs
// over to be shown at once.
TEST_F(SessionTest, PicturesOfFramesPushedAheadWaitForTheirFramesTime) {
  for (const StreamShape& wanted : {kH264Cif, kH264Bframes}) {
    SCOPED_TRACE(wanted.name);
    const EncodedStream& s = Stream(wanted);
    REQUIRE_STREAM(s);
    const size_t before = sink_.StoredCount();
    FrameUse ahead = kFrameShowAtItsTime;
    ahead.aheadEpoch = 7;
    std::vector<int64_t> frameOfEachPicture;
    const size_t half = s.accessUnits.size() / 2;
    for (size_t i = 0; i < s.accessUnits.size(); ++i) {
      const Bytes& u = s.accessUnits[i];
      const uint32_t ms = static_cast<uint32_t>(1000 + 40 * i);
      ASSERT_EQ(queues_.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, ms / 1000, ms % 1000,
                                  i < half ? ahead : kFrameShow),
                0);
      if (PopAndProcess() == FrameOutcome::kStored) frameOfEachPicture.push_back(i < half ? int64_t{ms} : -1);
    }
    session_.DrainHeldPictures();
    const auto stored = sink_.Stored();
    ASSERT_GT(stored.size(), before + frameOfEachPicture.size() / 2);
    for (size_t k = before; k < stored.size(); ++k) {
      // The pictures a frame brings out wait for that frame's time; those
      // the drain brings out at the end do not wait.
      const int64_t expected = k - before < frameOfEachPicture.size() ? frameOfEachPicture[k - before] : -1;
      EXPECT_EQ(stored[k].dueMs, expected) << "picture " << k - before;
      if (stored[k].dueMs >= 0) {
        EXPECT_EQ(stored[k].aheadEpoch, 7);
      }
    }
  }
}


// The reference picture each stored picture (from `first` on) shows, or -1
// when it matches none.
std::vector<int> ShownPictures(const std::vector<StoredPicture>& stored, size_t first,
                               const std::vector<Bytes>& ref, int width, int height) {
  std::vector<int> shown;
  for (size_t k = first; k < stored.size(); ++k) {
    int best = -1;
    double bestPsnr = 40.0;
    for (size_t i = 0; i < ref.size(); ++i) {
      const double psnr = GreyPsnr(stored[k].pixels.data(), ref[i].data(), width, height);
      if (psnr >= bestPsnr) {
        bestPsnr = psnr;
        best = static_cast<int>(i);
      }
    }
    shown.push_back(best);
  }
  return shown;
}

// Pictures come out in display order, each at most once, the last ones
// included, however often the frames stop and the held pictures are
// drained (a pause; the end of the recording): the frames that follow a
// drain continue the group. A drain at the end of a group keeps every
// picture; a drain inside a group shows the held pictures at once, and the
// B pictures decoded after it that precede the last one shown on screen
// are passed over rather than shown out of order.
TEST_F(SessionTest, BPicturesComeOutOnceAcrossDrains) {
  struct Case {
    const char* what;
    std::vector<size_t> drainsAfter;  // units after which the frames stop
    bool everyPicture;
  } cases[] = {
      {"end of the recording only", {}, true},
      {"a pause before the second group", {20}, true},
      {"a pause inside the first group", {7}, false},
      {"pauses after a key frame, inside and just before the next group", {1, 12, 19, 33}, false},
      {"a drain after every frame", Range(1, 40), false},
  };
  for (const StreamShape& shape : {kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    for (const Case& c : cases) {
      SCOPED_TRACE(shape.name + ": " + c.what);
      const size_t before = sink_.StoredCount();
      size_t from = 0;
      for (size_t stop : c.drainsAfter) {
        Play(s, from, stop);
        session_.DrainHeldPictures();
        from = stop;
      }
      Play(s, from, s.accessUnits.size());
      EXPECT_TRUE(session_.HoldsPictures());
      EXPECT_NE(session_.DrainHeldPictures(), FrameOutcome::kSkipped);  // the end of the recording
      EXPECT_FALSE(session_.HoldsPictures());
      const std::vector<int> shown = ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height);
      std::vector<int> all(s.accessUnits.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
      if (c.everyPicture) {
        EXPECT_EQ(shown, all);
      } else {
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), 0);
        EXPECT_EQ(shown.back(), static_cast<int>(all.size()) - 1);
        for (size_t k = 1; k < shown.size(); ++k) EXPECT_GT(shown[k], shown[k - 1]) << k;
        // Only a mini-group's B pictures at each pause go.
        EXPECT_GE(shown.size() + 4 * c.drainsAfter.size(), all.size());
      }
    }
  }
}

// A layout change inside a group: what the decoder holds back comes out
// at once, the rest of the group is passed over, and from the next key
// frame on every picture is shown, in order, each matching its reference.
// The decoder is restarted, not made anew: while it waits for the key
// frame it keeps its instance (a new one for each of 16 or 36 workers at
// every layout change fragmented the heaps over a long run). A worker
// that looks while its queue is empty changes nothing while its slot is
// still shown (its next frame restarts it); one whose slot the layout
// hides forgets what its decoder holds back (no pane would show it) and
// gives back its kept group and its conversion room.
TEST_F(SessionTest, ALayoutChangeRestartsTheDecoderAtTheNextKeyFrame) {
  enum class Look { kNone, kIdleShown, kIdleHidden, kFrameThenIdleHidden };
  const struct {
    const char* what;
    Look look;
  } looks[] = {
      {"restarted by its next frame", Look::kNone},
      {"an idle look while shown", Look::kIdleShown},
      {"an idle look while hidden", Look::kIdleHidden},
      // A frame queued before the change reached the hidden slot and took
      // the change: the idle look after it still gives the room back.
      {"a frame, then an idle look while hidden", Look::kFrameThenIdleHidden},
  };
  for (const StreamShape& shape : {kH264Cif, kH265Cif, kH264Bframes, kH265Bframes}) {
    for (const auto& look : looks) {
      const EncodedStream& s = Stream(shape);
      REQUIRE_STREAM(s);
      SCOPED_TRACE(shape.name + ", " + look.what);
      size_t nextKey = 1;
      while (nextKey < s.accessUnits.size() && !s.keyUnit[nextKey]) ++nextKey;
      ASSERT_LT(nextKey, s.accessUnits.size());
      sink_.splitCount = 16;
      sink_.shown = true;
      const size_t before = sink_.StoredCount();
      Play(s, 0, 4);
      const void* instance = session_.Decoder().handle;
      ASSERT_NE(instance, nullptr);
      const bool held = session_.HoldsPictures();
      if (shape.extras.bframes) {
        EXPECT_TRUE(held) << "with B pictures some are held back";
      }
      session_.FollowLayoutWhileIdle();  // the layout it follows: nothing to do
      ASSERT_TRUE(session_.IsDecoding());
      EXPECT_GT(session_.KeptGroupCapacity(), 0u);
      const size_t room = session_.Converter().OutputCapacity();
      EXPECT_GT(room, 0u);
      const size_t outBeforeChange = sink_.StoredCount() - before;
      sink_.splitCount = 4;
      const bool hidden = look.look == Look::kIdleHidden || look.look == Look::kFrameThenIdleHidden;
      sink_.shown = !hidden;
      size_t firstAfterChange = 4;
      if (look.look == Look::kFrameThenIdleHidden) {
        EXPECT_EQ(Play(s, 4, 5), std::vector<size_t>{});
        EXPECT_FALSE(session_.IsDecoding());
        EXPECT_EQ(session_.Converter().OutputCapacity(), room);
        firstAfterChange = 5;
      }
      const size_t storedBeforeLook = sink_.StoredCount();
      if (look.look != Look::kNone) session_.FollowLayoutWhileIdle();
      if (look.look != Look::kFrameThenIdleHidden) {
        EXPECT_EQ(sink_.StoredCount(), storedBeforeLook) << "an idle look stores nothing";
      }
      if (hidden) {
        EXPECT_FALSE(session_.IsDecoding());
        EXPECT_FALSE(session_.HoldsPictures());
        EXPECT_EQ(session_.KeptGroupCapacity(), 0u);
        EXPECT_EQ(session_.Converter().OutputCapacity(), 0u);
      } else {
        EXPECT_TRUE(session_.IsDecoding());
        EXPECT_EQ(session_.HoldsPictures(), held);
        EXPECT_EQ(session_.Converter().OutputCapacity(), room);
      }
      EXPECT_EQ(Play(s, firstAfterChange, nextKey), std::vector<size_t>{});
      EXPECT_FALSE(session_.IsDecoding());
      EXPECT_FALSE(session_.HoldsPictures());
      EXPECT_EQ(session_.Decoder().handle, instance);
      Play(s, nextKey, s.accessUnits.size());
      session_.DrainHeldPictures();
      EXPECT_EQ(session_.Decoder().handle, instance);
      const std::vector<int> shown = ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height);
      // Before the change: the key picture and what the four frames
      // decoded bring out in display order (with B pictures not all of the
      // first four; hidden, without those still held back at the change).
      std::vector<int> expected = {0};
      for (size_t k = 1; k < shown.size() && shown[k] < static_cast<int>(nextKey); ++k) {
        EXPECT_GT(shown[k], shown[k - 1]);
        expected.push_back(shown[k]);
      }
      EXPECT_LE(expected.size(), 4u);
      if (look.look == Look::kIdleHidden) {
        EXPECT_EQ(expected.size(), outBeforeChange);
      } else {
        EXPECT_GE(expected.size(), outBeforeChange + (held ? 1 : 0)) << "the held pictures are shown";
      }
      for (size_t i = nextKey; i < s.accessUnits.size(); ++i) expected.push_back(static_cast<int>(i));
      EXPECT_EQ(shown, expected);
    }
  }
}

// A paused seek decodes its group up to the target without showing it,
// drains behind the target and shows one picture: the last that came out.
// Playing on from there shows every later picture once, in order, and
// none of those passed over.
TEST_F(SessionTest, PausedSeekShowsOnePictureAndPlayContinuesAfterIt) {
  constexpr size_t kTarget = 13;  // in decoding order, inside the first group
  for (const StreamShape& shape : {kH264Cif, kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    SCOPED_TRACE(shape.name);
    const size_t before = sink_.StoredCount();
    EXPECT_TRUE(Play(s, 0, kTarget, kFrameDecodeOnly).empty());
    EXPECT_EQ(sink_.StoredCount(), before);
    EXPECT_EQ(Play(s, kTarget, kTarget + 1, kFrameDrain).size(), 1u);
    EXPECT_FALSE(session_.HoldsPictures());
    ASSERT_EQ(sink_.StoredCount(), before + 1);
    Play(s, kTarget + 1, s.accessUnits.size());
    session_.DrainHeldPictures();
    const std::vector<int> shown = ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height);
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown[0], static_cast<int>(kTarget));
    for (size_t k = 1; k < shown.size(); ++k) EXPECT_GT(shown[k], shown[k - 1]) << k;
    EXPECT_EQ(shown.back(), static_cast<int>(s.accessUnits.size()) - 1);
    if (!shape.extras.bframes) {
      EXPECT_EQ(shown, [&] {
        std::vector<int> v;
        for (int i = static_cast<int>(kTarget); i < static_cast<int>(s.accessUnits.size()); ++i) v.push_back(i);
        return v;
      }());
    }
  }
}

// A paused seek to a group's n-th frame (decoding order) shows the group's
// n-th picture on screen, as the ffmpeg program decodes it, for every place
// in both groups: with B pictures the target comes out only after up to
// four look-ahead frames behind it (none are pushed past the group's end);
// with one decoding thread (16 panes) and with frame threads (one pane).
TEST_F(SessionTest, PausedSeekShowsTheGroupsPictureAtTheTargetsPlace) {
  constexpr size_t kLookAhead = 4;
  for (const StreamShape& shape : {kH264Cif, kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    const size_t gop = static_cast<size_t>(shape.gop);
    for (int split : {16, 1}) {
      sink_.splitCount = split;
      for (size_t key = 0; key < s.accessUnits.size(); key += gop) {
        for (size_t target = key; target < key + gop; ++target) {
          SCOPED_TRACE(shape.name + " split " + std::to_string(split) + " target " + std::to_string(target));
          const size_t before = sink_.StoredCount();
          EXPECT_TRUE(Play(s, key, target, kFrameDecodeOnly).empty());
          const size_t end = std::min(target + 1 + kLookAhead, key + gop);
          if (end == target + 1) {
            Play(s, target, end, kFrameDrain);
          } else {
            Play(s, target, target + 1, kFrameTarget);
            Play(s, target + 1, end - 1, kFrameLookAhead);
            Play(s, end - 1, end, kFrameLastLookAhead);
          }
          ASSERT_EQ(sink_.StoredCount(), before + 1);
          EXPECT_EQ(ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height),
                    std::vector<int>{static_cast<int>(target)});
          EXPECT_FALSE(session_.HoldsPictures()) << "an idle drain would show pictures behind the target";
        }
      }
    }
    sink_.splitCount = 16;
  }
}

// A seek while playing: the group is decoded from its key frame, the frames
// before the target decode-only, and from the target on every picture is
// shown once in display order, none before it (also with B pictures, and
// with frame threads, whose pictures come out a few frames late).
TEST_F(SessionTest, PlayingSeekShowsFromTheTargetOn) {
  for (const StreamShape& shape : {kH264Cif, kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    const size_t gop = static_cast<size_t>(shape.gop);
    for (int split : {16, 1}) {
      sink_.splitCount = split;
      for (const size_t target : {gop + 1, gop + 3, 2 * gop - 2}) {
        SCOPED_TRACE(shape.name + " split " + std::to_string(split) + " target " + std::to_string(target));
        const size_t before = sink_.StoredCount();
        Play(s, gop, target, kFrameDecodeOnly);
        Play(s, target, s.accessUnits.size());
        session_.DrainHeldPictures();
        std::vector<int> want;
        for (size_t i = target; i < s.accessUnits.size(); ++i) want.push_back(static_cast<int>(i));
        EXPECT_EQ(ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height), want);
      }
    }
    sink_.splitCount = 16;
  }
}

// The layout changes (a split button, a double click) while a paused
// seek's look-ahead frames are still coming: the decoder restarts, and
// what it held behind the target is not shown; the pane keeps the target.
TEST_F(SessionTest, ALayoutChangeWithinAPausedRunShowsNothingBehindTheTarget) {
  for (const StreamShape& shape : {kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    for (const size_t target : {size_t{4}, size_t{9}}) {
      SCOPED_TRACE(shape.name + " target " + std::to_string(target));
      sink_.splitCount = 1;
      const size_t before = sink_.StoredCount();
      Play(s, 0, target, kFrameDecodeOnly);
      Play(s, target, target + 1, kFrameTarget);
      Play(s, target + 1, target + 2, kFrameLookAhead);
      sink_.splitCount = 4;  // taken with the next frame
      Play(s, target + 2, target + 4, kFrameLookAhead);
      Play(s, target + 4, target + 5, kFrameLastLookAhead);
      EXPECT_EQ(ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height),
                std::vector<int>{static_cast<int>(target)});
    }
  }
  sink_.splitCount = 16;
}

// A frame on a paused seek's way that brings out no picture (here an access
// unit delimiter alone) does not make a picture after the target stand in
// for it: the pane shows the target, never a later picture.
TEST_F(SessionTest, PausedSeekPastAFrameWithoutAPictureShowsTheTarget) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  const Bytes delimiter = {0, 0, 0, 1, 0x09, 0xF0};
  for (int split : {16, 1}) {
    sink_.splitCount = split;
    SCOPED_TRACE("split " + std::to_string(split));
    const size_t before = sink_.StoredCount();
    Play(s, 0, 3, kFrameDecodeOnly);
    ASSERT_EQ(queues_.PushFrame(0, delimiter.data(), static_cast<uint32_t>(delimiter.size()), false, 0, 0,
                                kFrameDecodeOnly),
              0);
    PopAndProcess();
    Play(s, 3, 6, kFrameDecodeOnly);
    Play(s, 6, 7, kFrameTarget);
    Play(s, 7, 10, kFrameLookAhead);
    Play(s, 10, 11, kFrameLastLookAhead);
    ASSERT_EQ(sink_.StoredCount(), before + 1);
    EXPECT_EQ(ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height), std::vector<int>{6});
  }
  sink_.splitCount = 16;
}

// A target payload of several pictures (entries of one time read as one
// range) shows the last of them, as a paused seek always did.
TEST_F(SessionTest, PausedSeekToAPayloadOfSeveralPicturesShowsItsLast) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  Bytes joined;
  for (size_t i = 5; i < 8; ++i) joined.insert(joined.end(), s.accessUnits[i].begin(), s.accessUnits[i].end());
  for (int split : {16, 1}) {
    for (const FrameUse role : {kFrameDrain, kFrameTarget}) {
      sink_.splitCount = split;
      SCOPED_TRACE("split " + std::to_string(split) + " role " + FrameUseName(role));
      const size_t before = sink_.StoredCount();
      Play(s, 0, 5, kFrameDecodeOnly);
      ASSERT_EQ(queues_.PushFrame(0, joined.data(), static_cast<uint32_t>(joined.size()), false, 0, 0, role), 0);
      PopAndProcess();
      if (role == kFrameTarget) Play(s, 8, 9, kFrameLastLookAhead);
      ASSERT_GT(sink_.StoredCount(), before);
      EXPECT_EQ(ShownPictures(sink_.Stored(), sink_.StoredCount() - 1, Reference(s), s.width, s.height),
                std::vector<int>{7});
    }
  }
  sink_.splitCount = 16;
}

// A drain leaves a decoder that starts again at a key frame: a new seek's
// group is shown whole, and a frame of another group without its key
// frame is not decoded against the wrong references.
TEST_F(SessionTest, AfterADrainASeeksGroupStartsAtItsKeyFrame) {
  const EncodedStream& s = Stream(kH264Bframes);
  REQUIRE_STREAM(s);
  Play(s, 0, 10);
  session_.DrainHeldPictures();
  const size_t before = sink_.StoredCount();
  ASSERT_EQ(before, 10u);
  Play(s, 20, 40);  // the second group, from its key frame
  session_.DrainHeldPictures();
  ExpectMatches(s, Range(20, 40), before);
  EXPECT_EQ(session_.DrainHeldPictures(), FrameOutcome::kSkipped);  // nothing held any more
}

// --- Pictures too large for one thread

// A session of its own for each look: a large stream's stored pictures
// are 16 MB each.
struct LargePictureSession {
  explicit LargePictureSession(int split) : session(&PreparedSink(split), 0, [](uint32_t) {}) {}
  RecordingSink& PreparedSink(int split) {
    sink.splitCount = split;
    sink.Assign(0, 0);
    return sink;
  }
  void Play(const EncodedStream& s, size_t from, size_t to, FrameUse role) {
    for (size_t i = from; i < to; ++i) {
      const Bytes& u = s.accessUnits[i];
      ASSERT_EQ(queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, 0, 0, role), 0);
      QueuedFrameHeader h;
      ASSERT_EQ(session.ChannelToDecode(), 0);
      ASSERT_EQ(queues.PopFrame(0, &h, session.PayloadBuffer(), kWorkerPayloadCapacity), 0);
      session.ProcessFrame(h, session.PayloadBuffer());
    }
  }
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  CDecodeSession session;
};

// Pictures above one thread's share get frame threads also while playing
// and in a 16-pane view's seeks (which ask for one): the decoder holds the
// picture of the frame just sent, yet the pictures shown are the ones a
// single thread shows. Played through, every picture once in order; a
// paused seek to any place of a group shows the group's picture there; a
// seek while playing shows from its target on. With B pictures too.
TEST(LargePictureSession, FrameThreadsShowWhatOneThreadShows) {
  if (DecoderThreadsFor(2720, 1536, 1, static_cast<int>(std::thread::hardware_concurrency())) < 2) {
    GTEST_SKIP() << "one core: no frame threads";
  }
  const StreamShape shapes[] = {{"h265_large", true, 2720, 1536, 10, 5},
                                {"h264_large_bf2", false, 2720, 1536, 10, 5, {"yuv420p", "", 2}}};
  constexpr size_t kLookAhead = 4;
  size_t mostDrained = 0;  // pictures of one drain at the end, over the shapes
  for (const StreamShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const EncodedStream& s = Stream(shape);
    ASSERT_FALSE(s.accessUnits.empty()) << "the ffmpeg program failed";
    const std::vector<Bytes> ref = ReferenceDecode(s.path, s.width, s.height);
    ASSERT_EQ(ref.size(), s.accessUnits.size());
    const size_t n = s.accessUnits.size(), gop = static_cast<size_t>(shape.gop);
    {
      LargePictureSession play(16);
      play.Play(s, 0, 1, kFrameShow);
      EXPECT_TRUE(play.session.HoldsPictures()) << "one thread would have shown the key picture";
      play.Play(s, 1, n, kFrameShow);
      // The end of the recording: what the decoder still holds comes out
      // at once, and each picture is composed before the next replaces it.
      const size_t storedBeforeDrain = play.sink.StoredCount();
      const int waitsBeforeDrain = play.sink.compositionWaits.load();
      play.session.DrainHeldPictures();
      const size_t drained = play.sink.StoredCount() - storedBeforeDrain;
      ASSERT_GE(drained, 1u);
      mostDrained = std::max(mostDrained, drained);
      EXPECT_EQ(play.sink.compositionWaits.load() - waitsBeforeDrain, static_cast<int>(drained) - 1);
      std::vector<int> all;
      for (size_t i = 0; i < n; ++i) all.push_back(static_cast<int>(i));
      EXPECT_EQ(ShownPictures(play.sink.Stored(), 0, ref, s.width, s.height), all);
    }
    for (size_t key = 0; key < n; key += gop) {
      for (size_t target = key; target < key + gop; ++target) {
        SCOPED_TRACE("paused seek to " + std::to_string(target));
        LargePictureSession seek(16);
        seek.Play(s, key, target, kFrameDecodeOnly);
        const size_t end = std::min(target + 1 + kLookAhead, key + gop);
        if (end == target + 1) {
          seek.Play(s, target, end, kFrameDrain);
        } else {
          seek.Play(s, target, target + 1, kFrameTarget);
          seek.Play(s, target + 1, end - 1, kFrameLookAhead);
          seek.Play(s, end - 1, end, kFrameLastLookAhead);
        }
        EXPECT_EQ(ShownPictures(seek.sink.Stored(), 0, ref, s.width, s.height),
                  std::vector<int>{static_cast<int>(target)});
        EXPECT_FALSE(seek.session.HoldsPictures()) << "an idle drain would show pictures behind the target";
      }
    }
    for (const size_t target : {gop + 1, 2 * gop - 2}) {
      SCOPED_TRACE("playing seek to " + std::to_string(target));
      LargePictureSession seek(16);
      seek.Play(s, gop, target, kFrameDecodeOnly);
      seek.Play(s, target, n, kFrameShow);
      seek.session.DrainHeldPictures();
      std::vector<int> want;
      for (size_t i = target; i < n; ++i) want.push_back(static_cast<int>(i));
      EXPECT_EQ(ShownPictures(seek.sink.Stored(), 0, ref, s.width, s.height), want);
    }
  }
  EXPECT_GE(mostDrained, 2u) << "no shape's decoder held several pictures at the end";
}

// --- Decode worker threads

TEST(DecodeWorkers, WorkersDecodeTheirSlotsChannels) {
  const EncodedStream& s = Stream(kH264Cif);
  const EncodedStream& t = Stream(kH265Cif);
  REQUIRE_STREAM(s);
  REQUIRE_STREAM(t);
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  sink.Assign(0, 0);
  sink.Assign(2, 5);  // slot 2 shows channel 5
  {
    CDecodeWorkers workers(&sink, &queues);
    workers.StartAll();
    for (int slot : {0, 2, 35}) EXPECT_TRUE(workers.IsRunning(slot));
    for (size_t i = 0; i < s.accessUnits.size(); ++i) {
      queues.PushFrame(0, s.accessUnits[i].data(), static_cast<uint32_t>(s.accessUnits[i].size()), false, 0, 0);
      queues.PushFrame(5, t.accessUnits[i].data(), static_cast<uint32_t>(t.accessUnits[i].size()), true, 0, 0);
    }
    EXPECT_TRUE(WaitFor([&] { return sink.StoredCount() >= 40; }, 20000));
    workers.StopAll();
    for (int slot : {0, 2, 35}) EXPECT_FALSE(workers.IsRunning(slot));
  }
  const auto stored = sink.Stored();
  ASSERT_EQ(stored.size(), 40u);
  EXPECT_EQ(sink.decoded.load(), 40);
  size_t next[kViewSlotCount] = {};
  for (const StoredPicture& p : stored) {
    ASSERT_TRUE(p.slot == 0 || p.slot == 2);
    const EncodedStream& from = p.slot == 0 ? s : t;
    EXPECT_GE(GreyPsnr(p.pixels.data(), Reference(from)[next[p.slot]++].data(), p.width, p.height), kMinPsnr);
  }
}

// Nice values of this process's threads, from /proc/self/task/*/stat.
std::vector<int> ThreadNiceValues() {
  std::vector<int> values;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces: count fields after its end.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Field 19 (nice) is the 17th after the name.
    for (int i = 0; i < 17 && fields >> field; ++i) {
    }
    values.push_back(std::stoi(field));
  }
  return values;
}

// The workers yield to the rest of the player when the processors are short:
// all 36 run below the priority of the thread that started them.
TEST(DecodeWorkers, WorkersRunBelowThePlayersPriority) {
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  const int mine = CallingThreadNice();
  ASSERT_NE(mine, INT_MIN);
  if (mine >= 19) GTEST_SKIP() << "the test runs at the lowest priority already";
  CDecodeWorkers workers(&sink, &queues);
  workers.StartAll();
  size_t below = 0;
  size_t atMine = 0;
  WaitFor([&] {
    const std::vector<int> values = ThreadNiceValues();
    below = std::count_if(values.begin(), values.end(), [&](int v) { return v > mine; });
    atMine = std::count(values.begin(), values.end(), mine);
    return below >= static_cast<size_t>(kViewSlotCount);
  });
  workers.StopAll();
  EXPECT_EQ(below, static_cast<size_t>(kViewSlotCount));
  EXPECT_GE(atMine, 1u);  // this thread
}

// The sink holds every picture of `s` once, in display order.
void ExpectEveryPictureInOrder(const RecordingSink& sink, const EncodedStream& s) {
  const auto stored = sink.Stored();
  ASSERT_EQ(stored.size(), s.accessUnits.size());
  for (size_t k = 0; k < stored.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_GE(GreyPsnr(stored[k].pixels.data(), Reference(s)[k].data(), s.width, stored[k].height), kMinPsnr);
  }
}

// A worker shows the pictures its decoder holds back once the frames stop
// coming: the last pictures of the recording appear without being asked.
TEST(DecodeWorkers, HeldPicturesAppearWhenTheFramesStop) {
  const EncodedStream& s = Stream(kH265Bframes);
  REQUIRE_STREAM(s);
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  sink.Assign(3, 3);
  {
    CDecodeWorkers workers(&sink, &queues);
    workers.StartAll();
    // Frames come no faster than the worker takes them, then stop.
    for (const Bytes& u : s.accessUnits) {
      ASSERT_EQ(queues.PushFrame(3, u.data(), static_cast<uint32_t>(u.size()), true, 0, 0), 0);
      EXPECT_TRUE(WaitFor([&] { return queues.Queue(3)->QueuedFrames() == 0; }));
    }
    EXPECT_TRUE(WaitFor([&] { return sink.StoredCount() >= s.accessUnits.size(); }, 20000));
    workers.StopAll();
  }
  ExpectEveryPictureInOrder(sink, s);
}

// A worker grows its buffer to the key pictures of a high-rate channel and
// shows them; its buffer never grows past the largest frame.
TEST(DecodeWorkers, KeyPicturesAboveTheFirstBufferAreShown) {
  const EncodedStream& s =
      Stream({"h264_1080p_lossless", false, 1920, 1080, 3, 1, {"yuv420p", "-vf noise=alls=30:allf=t -qp 0"}});
  REQUIRE_STREAM(s);
  size_t largest = 0;
  for (const Bytes& u : s.accessUnits) largest = std::max(largest, u.size());
  ASSERT_GT(largest, kWorkerPayloadCapacity) << "the fixture's pictures must be large";
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  sink.Assign(0, 0);
  {
    CDecodeWorkers workers(&sink, &queues);
    workers.StartAll();
    // Paced as playback pushes them: each after the previous was shown (a
    // burst of such pictures is a backlog the queue would discard).
    for (size_t i = 0; i < s.accessUnits.size(); ++i) {
      const Bytes& u = s.accessUnits[i];
      ASSERT_EQ(queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), false, 0, 0), 0);
      EXPECT_TRUE(WaitFor([&] { return sink.StoredCount() > i; }, 20000)) << "picture " << i;
    }
    workers.StopAll();
  }
  ExpectEveryPictureInOrder(sink, s);
  EXPECT_TRUE(queues.Queue(0)->BufferSize() <= kQueueResetThreshold + 2 * (largest + 36));
}

// Workers whose queue ran empty wait for the push that wakes them, also
// when the slot number differs from the channel. Frames go one at a time,
// each after the previous picture was stored, and the empty-queue wait is
// made far longer than the test may take: a push that failed to wake its
// worker would stall the exchange.
TEST(DecodeWorkers, APushWakesTheWorkersOfItsChannelWhileTheirQueueIsEmpty) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  sink.Assign(0, 0);
  sink.Assign(2, 5);
  constexpr uint32_t kNoPolling = 600000;
  const size_t frames = std::min<size_t>(s.accessUnits.size(), 12);
  {
    CDecodeWorkers workers(&sink, &queues, kNoPolling);
    workers.StartAll();
    // The worker going into its wait on the empty queue cannot be seen from
    // outside; it gets there within microseconds of storing a picture.
    constexpr std::chrono::milliseconds kIntoTheWait{5};
    for (size_t i = 0; i < frames; ++i) {
      for (int channel : {0, 5}) {
        const size_t before = sink.StoredCount();
        // Let the worker find its queue empty before the push comes.
        if (i % 3 == 0) std::this_thread::sleep_for(kIntoTheWait);
        queues.PushFrame(channel, s.accessUnits[i].data(), static_cast<uint32_t>(s.accessUnits[i].size()), false,
                         0, 0);
        ASSERT_TRUE(WaitFor([&] { return sink.StoredCount() > before; }))
            << "frame " << i << " of channel " << channel << " was not taken";
      }
    }
    workers.StopAll();
  }
  const auto stored = sink.Stored();
  ASSERT_EQ(stored.size(), 2 * frames);
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(stored[i].slot, i % 2 == 0 ? 0 : 2);
}


// --- Seek serials: what a seek leaves behind is never decoded or shown

// Each push names the access unit (in its seconds field) and the seek
// serial it carries; the units the worker's pops then take, in order.
TEST(DecoderInputQueue, FramesOfAnEarlierSeekAreNeverTaken) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  ASSERT_TRUE(s.keyUnit[0] && s.keyUnit[10] && !s.keyUnit[1]);
  struct Push {
    uint32_t unit;
    uint32_t serial;
    bool popFirst = false;  // the queue is emptied by pops before this push
  };
  struct Case {
    const char* what;
    std::vector<Push> pushes;
    std::vector<uint32_t> taken;
  } cases[] = {
      {"one serial: every frame", {{0, 1}, {1, 1}, {2, 1}}, {0, 1, 2}},
      {"a seek's frames replace those queued before it", {{1, 1}, {2, 1}, {10, 2}, {11, 2}}, {10, 11}},
      {"what was replaced broke the chain: the next key frame is waited for", {{1, 1}, {2, 2}, {3, 2}, {10, 2}}, {10}},
      {"a frame of an older serial behind a newer one", {{0, 2}, {1, 1}, {2, 2}}, {0, 2}},
      {"serials wrap around", {{1, 0xFFFFFFFFu}, {10, 0}, {11, 0}}, {10, 11}},
      {"nothing left queued: the stream goes on", {{0, 1}, {1, 2, true}, {2, 2}}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDecoderInputQueueSet queues;
    Bytes out(kWorkerPayloadCapacity);
    std::vector<uint32_t> taken;
    const auto popAll = [&] {
      QueuedFrameHeader h;
      while (queues.Queue(0)->QueuedFrames() > 0) {
        if (queues.PopFrame(0, &h, out.data(), kWorkerPayloadCapacity) == 0) taken.push_back(h.seconds);
      }
    };
    for (const Push& p : c.pushes) {
      if (p.popFirst) popAll();
      const Bytes& u = s.accessUnits[p.unit];
      ASSERT_EQ(queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), false, p.unit, 0, kFrameShow, p.serial),
                0);
    }
    popAll();
    EXPECT_EQ(taken, c.taken);
  }
}

// A pop moves no queued bytes; a queue that never empties (the worker a
// frame behind) still writes only the first pages of its buffer, and
// hands out every frame in order, whole.
TEST(DecoderInputQueue, AQueueThatNeverEmptiesStaysInItsFirstPages) {
  CDecoderInputQueueSet queues;
  constexpr uint32_t kLength = 20000;  // about a D1 picture
  Bytes out(kWorkerPayloadCapacity);
  uint32_t pushed = 0;
  const auto push = [&] {
    const Bytes p = NonKeyPayload(kLength, static_cast<uint8_t>(pushed));
    ASSERT_EQ(queues.PushFrame(0, p.data(), kLength, false, pushed++, 0), 0);
  };
  push();
  push();
  for (uint32_t taken = 0; taken < 300; ++taken) {
    QueuedFrameHeader h;
    ASSERT_EQ(queues.PopFrame(0, &h, out.data(), kWorkerPayloadCapacity), 0);
    ASSERT_EQ(h.seconds, taken);
    ASSERT_EQ(out[kLength - 1], static_cast<uint8_t>(taken));
    push();
    ASSERT_EQ(queues.Queue(0)->QueuedFrames(), 2u);
  }
  EXPECT_LE(queues.Queue(0)->TouchedBytes(), 3 * (kLength + sizeof(QueuedFrameHeader)));
}

// The decoder still holds pictures of the time a seek left (B pictures
// held back for reordering) when the seek's frames come: whatever the
// seek's frames ask for, none of those pictures is shown after them.
TEST_F(SessionTest, PicturesOfAnEarlierSeekHeldByTheDecoderAreNeverShownAfterIt) {
  struct Case {
    const char* what;
    size_t target;           // the seek's frames from unit 20 up to it are decode-only
    FrameUse targetUse;      // the target's role; every later frame is shown
  } cases[] = {
      {"the seek shows its group from the key frame on", 20, kFrameShow},
      {"a playing seek to a picture inside the group", 23, kFrameShow},
      {"a paused seek, with the look-ahead frames the engine sends behind its target", 26, kFrameTarget},
  };
  uint32_t serial = 1;
  for (const StreamShape& shape : {kH264Bframes, kH265Bframes}) {
    const EncodedStream& s = Stream(shape);
    REQUIRE_STREAM(s);
    ASSERT_TRUE(s.keyUnit[20]);
    for (const Case& c : cases) {
      SCOPED_TRACE(shape.name + ": " + c.what);
      const auto push = [&](size_t from, size_t to, FrameUse use, uint32_t withSerial) {
        for (size_t i = from; i < to; ++i) {
          const Bytes& u = s.accessUnits[i];
          ASSERT_EQ(queues_.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), s.h265, 0, 0, use, withSerial), 0);
          PopAndProcess();
        }
      };
      push(0, 13, kFrameShow, serial);
      ASSERT_TRUE(session_.HoldsPictures()) << "the fixture must leave pictures in the decoder";
      const size_t before = sink_.StoredCount();
      ++serial;
      push(20, c.target, kFrameDecodeOnly, serial);
      push(c.target, c.target + 1, c.targetUse, serial);
      std::vector<int> want = {static_cast<int>(c.target)};
      if (c.targetUse == kFrameTarget) {
        push(c.target + 1, c.target + 4, kFrameLookAhead, serial);
        push(c.target + 4, c.target + 5, kFrameLastLookAhead, serial);
      } else {
        push(c.target + 1, s.accessUnits.size(), kFrameShow, serial);
        session_.DrainHeldPictures();
        want.clear();
        for (size_t i = c.target; i < s.accessUnits.size(); ++i) want.push_back(static_cast<int>(i));
      }
      EXPECT_EQ(ShownPictures(sink_.Stored(), before, Reference(s), s.width, s.height), want);
      ++serial;
    }
  }
}

// Frames of the time before a seek still queued when the seek's frames
// are pushed are never decoded: the worker shows the seek's group only.
TEST(DecodeWorkers, AFrameQueuedBeforeASeekIsNeverShownAfterIt) {
  const EncodedStream& s = Stream(kH264Bframes);
  REQUIRE_STREAM(s);
  RecordingSink sink;
  CDecoderInputQueueSet queues;
  sink.Assign(0, 0);
  const auto push = [&](size_t from, size_t to, uint32_t serial) {
    for (size_t i = from; i < to; ++i) {
      const Bytes& u = s.accessUnits[i];
      ASSERT_EQ(queues.PushFrame(0, u.data(), static_cast<uint32_t>(u.size()), false, 0, 0, kFrameShow, serial), 0);
    }
  };
  CDecodeWorkers workers(&sink, &queues);
  // Queued while the worker is not running yet, so that nothing of them
  // can have been decoded before the seek.
  push(0, 20, 7);
  push(20, s.accessUnits.size(), 8);
  workers.StartAll();
  const size_t group = s.accessUnits.size() - 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink.StoredCount() < group && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  workers.StopAll();
  std::vector<int> want;
  for (size_t i = 20; i < s.accessUnits.size(); ++i) want.push_back(static_cast<int>(i));
  EXPECT_EQ(ShownPictures(sink.Stored(), 0, Reference(s), s.width, s.height), want);
}

// A worker with nothing to look at waits for a push or a stop without a
// time limit: a slot that decoded no channel until its assignment came,
// and a slot whose decoder gave its room back while the layout hid it.
// Either is woken by the next push for its channel and shows its frames.
class ShownLookCountingSink : public RecordingSink {
 public:
  bool IsSlotShown(int slot) const override {
    looks.fetch_add(1);
    return RecordingSink::IsSlotShown(slot);
  }
  SlotAssignment GetSlotAssignment(int slot) const override {
    if (slot == 4) assignmentLooks.fetch_add(1);
    return RecordingSink::GetSlotAssignment(slot);
  }
  mutable std::atomic<int> looks{0};
  mutable std::atomic<int> assignmentLooks{0};  // of slot 4
};

TEST(DecodeWorkers, AWorkerWithNothingToDoIsWokenByThePushForItsChannel) {
  const EncodedStream& s = Stream(kH264Cif);
  REQUIRE_STREAM(s);
  ASSERT_TRUE(s.keyUnit[0] && s.keyUnit[10]);
  const auto waitFor = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  };
  for (const bool hiddenFirst : {false, true}) {
    SCOPED_TRACE(hiddenFirst ? "hidden, its room given back" : "assigned after the start");
    ShownLookCountingSink sink;
    CDecoderInputQueueSet queues;
    constexpr uint32_t kShortEmptyWaitMs = 20;
    CDecodeWorkers workers(&sink, &queues, kShortEmptyWaitMs);
    const auto pushUnits = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        const Bytes& u = s.accessUnits[i];
        ASSERT_EQ(queues.PushFrame(9, u.data(), static_cast<uint32_t>(u.size()), false, 0, 0), 0);
      }
    };
    workers.StartAll();
    if (hiddenFirst) {
      sink.Assign(4, 9);
      sink.shown = false;
      pushUnits(0, 10);
      ASSERT_TRUE(waitFor([&] { return sink.StoredCount() == 10; }));
      // The empty queue's wait ends, the worker sees its slot hidden and
      // gives its decoder's room back.
      const int looksBefore = sink.looks.load();
      ASSERT_TRUE(waitFor([&] { return sink.looks.load() > looksBefore; }));
      sink.shown = true;
    } else {
      // Slot 4's worker finds its slot without a channel first.
      ASSERT_TRUE(waitFor([&] { return sink.assignmentLooks.load() > 0; }));
      sink.Assign(4, 9);
    }
    const size_t before = sink.StoredCount();
    pushUnits(10, 20);
    EXPECT_TRUE(waitFor([&] { return sink.StoredCount() == before + 10; }))
        << sink.StoredCount() - before << " of 10 pictures shown";
    workers.StopAll();
    const std::vector<int> shown = ShownPictures(sink.Stored(), before, Reference(s), s.width, s.height);
    std::vector<int> want;
    for (int i = 10; i < 20; ++i) want.push_back(i);
    EXPECT_EQ(shown, want);
    for (const StoredPicture& p : sink.Stored()) EXPECT_EQ(p.slot, 4);
  }
}

}  // namespace
}  // namespace korvo::test
