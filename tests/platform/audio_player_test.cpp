// AudioPlayer: the G.711 tables, the volume values, the buffer cycle against a
// fake sink that lags as long as the test likes, and real ALSA output captured
// with the file plugin ("file:'PATH',raw"), which needs no sound card.
#include "platform/audio_player.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace korvo {
namespace {

// A stream whose every byte tells its position, so a misplaced byte shows.
std::vector<uint8_t> Stream(size_t length, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(length);
  // Seven is odd, so 256 consecutive bytes are all different, and i / 256 shifts each following
  // run by one. With seed 0 the 1024-byte buffers therefore begin with 0, 4, 8 and so on, which
  // tells swapped buffers apart.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 256 + seed) & 0xFF);
  return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joins two bytes with the low one first; the cast brings back the sign. Bytes 0x84 0x82 make
// 0x8284, which is -32124.
int16_t SampleAt(const std::vector<uint8_t>& s16, size_t i) {
  return static_cast<int16_t>(s16[2 * i] | (s16[2 * i + 1] << 8));
}

// ---- G.711 --------------------------------------------------------------

TEST(AudioMulaw, ExpandsKnownCodes) {
  struct Case {
    uint8_t code;
    int16_t linear;
  };
  // A code is stored with its bits inverted: 0x8F becomes 0x70, which is positive with exponent 7
  // and mantissa 0, so (0 + 132) << 7 less the bias of 132 gives 16764. 0xFF and 0x7F are the two
  // zeros.
  const Case cases[] = {
      {0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xFE, 8}, {0x7E, -8},
      {0x8F, 16764}, {0x0F, -16764}, {0xEF, 132}, {0xF0, 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulawToLinear(c.code), c.linear) << "code " << int(c.code);
  }
}

TEST(AudioMulaw, EncodingInvertsExpansion) {
  for (int code = 0; code < 256; ++code) {
    const uint8_t expected = code == 0x7F ? 0xFF : static_cast<uint8_t>(code);  // -0 is +0
    EXPECT_EQ(LinearToMulaw(MulawToLinear(static_cast<uint8_t>(code))), expected) << code;
  }
  // Input beyond the largest code value, 32124, clips to the end code of its sign. -32768 is the
  // case to watch, because its magnitude does not fit in an int16_t.
  EXPECT_EQ(LinearToMulaw(32767), 0x80);
  EXPECT_EQ(LinearToMulaw(-32768), 0x00);
  EXPECT_EQ(LinearToMulaw(0), 0xFF);
}

// ---- Volume values ------------------------------------------------------

TEST(AudioVolume, LevelToValue) {
  struct Case {
    int level;
    uint16_t value;
  };
  // One level is worth 65535 / 15 = 4369, so level 7 gives 7 * 4369 = 30583. Levels outside 0 to
  // 15 clamp to the nearer end.
  const Case cases[] = {{15, 65535}, {0, 0}, {7, 30583}, {12, 52428}, {1, 4369}, {-3, 0}, {99, 65535}};
  for (const Case& c : cases) EXPECT_EQ(AudioVolumeForLevel(c.level), c.value) << c.level;
}

// ---- The buffer cycle, against a sink that reports done only when told --

class FakeSink : public AudioSink {
 public:
  struct Held {
    AudioPlayer* player;
    int index;
    std::vector<uint8_t> bytes;  // as they were when handed over
  };

  // Copies the buffer at hand-over into two lists: held shrinks as buffers are reported done,
  // while submitted keeps the full history. A refusal returns before either list is touched.
  bool Submit(AudioPlayer* player, int index) override {
    if (refuse) return false;
    const uint8_t* data = player->BufferData(index);
    held.push_back({player, index, std::vector<uint8_t>(data, data + kAudioBufferBytes)});
    submitted.push_back(held.back().bytes);
    return true;
  }
  // Gives back every buffer still held for this player by reporting it done, which is what brings
  // the player's queued count to zero on close. Buffers of other players stay held.
  void Forget(AudioPlayer* player) override {
    ++forgets;
    for (auto it = held.begin(); it != held.end();) {
      if (it->player == player) {
        player->OnBufferDone(it->index);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
  void SetVolume(uint32_t packed) override { volume = packed; }
  uint32_t GetVolume() const override { return volume; }

  // Reports the oldest held buffer done, after checking nobody wrote into it.
  void CompleteOldest() {
    ASSERT_FALSE(held.empty());
    const Held& oldest = held.front();
    // The comparison must come before the done report, since from then on the player may fill this
    // buffer again.
    const uint8_t* now = oldest.player->BufferData(oldest.index);
    EXPECT_EQ(std::vector<uint8_t>(now, now + kAudioBufferBytes), oldest.bytes)
        << "buffer " << oldest.index << " changed while queued";
    oldest.player->OnBufferDone(oldest.index);
    held.erase(held.begin());
  }

  bool refuse = false;
  int forgets = 0;
  uint32_t volume = PackAudioVolume(kAudioFullVolume, kAudioFullVolume);
  std::vector<Held> held;
  std::vector<std::vector<uint8_t>> submitted;
};

class AudioCycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(player.Open(sink)); }

  void Push(const std::vector<uint8_t>& bytes, size_t from, size_t length) {
    player.Play(bytes.data() + from, static_cast<uint32_t>(length));
  }

  // Declared before player so that it is destroyed after it.
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
  AudioPlayer player;
};

TEST_F(AudioCycle, WritesOnlyWholeBuffers) {
  const std::vector<uint8_t> stream = Stream(4 * 320);
  // Three pushes make 960 bytes, 64 short of a buffer, so nothing may go to the sink yet.
  for (int i = 0; i < 3; ++i) Push(stream, i * 320, 320);
  EXPECT_TRUE(sink->submitted.empty());
  EXPECT_EQ(player.queued(), 0);
  EXPECT_EQ(player.filled(), 960u);

  // The fourth push crosses the boundary: 64 bytes complete buffer 0 and the other 256 start
  // buffer 1.
  Push(stream, 3 * 320, 320);
  ASSERT_EQ(sink->submitted.size(), 1u);
  EXPECT_EQ(sink->submitted[0], std::vector<uint8_t>(stream.begin(), stream.begin() + 1024));
  EXPECT_EQ(player.queued(), 1);
  EXPECT_EQ(player.current(), 1);
  EXPECT_EQ(player.filled(), 256u);
  EXPECT_EQ(player.dropped(), 0u);

  sink->CompleteOldest();
  EXPECT_EQ(player.queued(), 0);
}

TEST_F(AudioCycle, OnePushSpanningSeveralBuffers) {
  // One call has to fill and submit buffers 0, 1 and 2 and leave the last 5 bytes in buffer 3.
  const std::vector<uint8_t> stream = Stream(3 * 1024 + 5);
  Push(stream, 0, stream.size());
  ASSERT_EQ(sink->submitted.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(sink->submitted[k],
              std::vector<uint8_t>(stream.begin() + k * 1024, stream.begin() + (k + 1) * 1024));
  }
  EXPECT_EQ(player.current(), 3);
  EXPECT_EQ(player.filled(), 5u);
}

TEST_F(AudioCycle, LaggingDeviceNeverHasAQueuedBufferOverwritten) {
  const std::vector<uint8_t> stream = Stream(14 * 1024);
  for (size_t k = 0; k < 12; ++k) Push(stream, k * 1024, 1024);
  // Ten buffers are at the device; the eleventh and twelfth blocks find the
  // next buffer of the cycle still queued and are dropped.
  EXPECT_EQ(sink->held.size(), 10u);
  EXPECT_EQ(player.queued(), 10);
  EXPECT_EQ(player.dropped(), 2048u);
  EXPECT_EQ(player.current(), 0);
  for (size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(sink->submitted[k],
              std::vector<uint8_t>(stream.begin() + k * 1024, stream.begin() + (k + 1) * 1024));
  }

  // Once buffer 0 is done the next block goes into it again.
  sink->CompleteOldest();
  EXPECT_EQ(player.queued(), 9);
  Push(stream, 12 * 1024, 1024);
  ASSERT_EQ(sink->submitted.size(), 11u);
  EXPECT_EQ(sink->submitted[10],
            std::vector<uint8_t>(stream.begin() + 12 * 1024, stream.begin() + 13 * 1024));
  EXPECT_EQ(player.queued(), 10);
  // Buffer 1 is still queued: a partial push is dropped as a whole.
  Push(stream, 13 * 1024, 100);
  EXPECT_EQ(player.dropped(), 2048u + 100u);
  while (!sink->held.empty()) sink->CompleteOldest();
  EXPECT_EQ(player.queued(), 0);
}

// The refused buffer counts as dropped in full, yet the player still moves on to buffer 1 instead
// of retrying buffer 0.
TEST_F(AudioCycle, RefusedBufferIsDroppedNotQueued) {
  sink->refuse = true;
  const std::vector<uint8_t> stream = Stream(1024);
  Push(stream, 0, 1024);
  EXPECT_EQ(player.queued(), 0);
  EXPECT_EQ(player.dropped(), 1024u);
  EXPECT_EQ(player.current(), 1);
}

TEST_F(AudioCycle, CloseDiscardsQueuedBuffersAndSilencesThePlayer) {
  const std::vector<uint8_t> stream = Stream(3 * 1024);
  // Two buffers get queued and 10 bytes stay in the third, so Close has both kinds of data to
  // discard.
  Push(stream, 0, 2 * 1024 + 10);
  ASSERT_EQ(player.queued(), 2);
  player.Close();
  EXPECT_EQ(sink->forgets, 1);
  EXPECT_TRUE(sink->held.empty());
  EXPECT_FALSE(player.opened());
  EXPECT_EQ(player.queued(), 0);
  EXPECT_EQ(player.filled(), 0u);

  Push(stream, 0, 2 * 1024);
  EXPECT_EQ(sink->submitted.size(), 2u);
  EXPECT_FALSE(player.SetVolume(15));
  EXPECT_EQ(player.volume(), 0u);
}

TEST_F(AudioCycle, VolumeIsTheSinksForBothHalves) {
  struct Case {
    int level;
    uint32_t packed;
  };
  // Multiplying by 65537 puts the same 16-bit value in both halves, as 30583 * 65536 + 30583.
  const Case cases[] = {{15, 0xFFFFFFFFu}, {0, 0u}, {7, 30583u * 65537u}};
  for (const Case& c : cases) {
    ASSERT_TRUE(player.SetVolume(c.level));
    EXPECT_EQ(sink->volume, c.packed) << c.level;
    EXPECT_EQ(player.volume(), c.packed) << c.level;
  }
  // Different halves show the order: the first argument lands in the low 16 bits and the second,
  // 0x1234, in the high 16.
  ASSERT_TRUE(player.SetRawVolume(kAudioInitialVolume, 0x1234));
  EXPECT_EQ(player.volume(), 0x12345552u);
}

// ---- Real ALSA output captured by the file plugin -----------------------

std::string CaptureDevice(const std::string& path) { return "file:'" + path + "',raw"; }

class AudioAlsa : public ::testing::Test {
 protected:
  std::string Capture(const char* name) { return dir / name; }

  // Waits for the writer, then closes the device so the plugin has written
  // every byte, and returns them.
  std::vector<uint8_t> Finish(AudioPlayer& player, const std::string& path) {
    // Not an ASSERT, because a fatal assertion returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(player.WaitForDone(5000));
    player.Close();
    return ReadAll(path);
  }

  test::TempDir dir;
};

TEST_F(AudioAlsa, FileCaptureGetsWholeBuffersExactly) {
  struct Case {
    int pushes;  // of 320 bytes
    size_t written;
  };
  // Only whole 1024-byte buffers reach the file: 7 pushes are 2240 bytes, so 2048 are written and
  // 192 remain in the player. Even 13 pushes fill just four buffers, fewer than the ten of the
  // cycle, so none can be dropped.
  const Case cases[] = {{3, 0}, {4, 1024}, {7, 2048}, {13, 4096}};
  for (const Case& c : cases) {
    const std::string path = Capture(("pushes" + std::to_string(c.pushes) + ".raw").c_str());
    const std::vector<uint8_t> stream = Stream(static_cast<size_t>(c.pushes) * 320, 3);
    AudioPlayer player;
    ASSERT_TRUE(player.Open(AudioDeviceOptions{CaptureDevice(path)}));
    ASSERT_FALSE(player.expanding());
    // At full volume the codes pass through unscaled, which the byte-for-byte comparison below
    // depends on.
    ASSERT_TRUE(player.SetVolume(15));
    for (int i = 0; i < c.pushes; ++i) player.Play(stream.data() + i * 320, 320);
    EXPECT_EQ(player.filled(), c.pushes * 320 - c.written);
    const std::vector<uint8_t> file = Finish(player, path);
    EXPECT_EQ(file, std::vector<uint8_t>(stream.begin(), stream.begin() + c.written)) << c.pushes;
  }
}

TEST_F(AudioAlsa, DeviceNameFromEnvironment) {
  const std::string path = Capture("env.raw");
  ASSERT_EQ(setenv("KORVO_AUDIO_DEVICE", CaptureDevice(path).c_str(), 1), 0);
  EXPECT_EQ(DefaultAudioDeviceName(), CaptureDevice(path));
  AudioPlayer player;
  // Kept in a variable and asserted only after unsetenv; an assertion here would return early and
  // leave the variable set for later tests.
  const bool opened = player.Open();
  unsetenv("KORVO_AUDIO_DEVICE");
  EXPECT_EQ(DefaultAudioDeviceName(), "default");
  ASSERT_TRUE(opened);
  const std::vector<uint8_t> stream = Stream(1024, 9);
  player.Play(stream.data(), 1024);
  EXPECT_EQ(Finish(player, path), stream);
}

// Without a sound device the player says so once, not once per channel.
TEST_F(AudioAlsa, AMissingDeviceIsReportedOnce) {
  const std::string path = Capture("stderr.txt");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child redirects its own stderr into the file, leaving the test process's stderr alone. Its
  // exit status tells the parent what failed: 2 for the redirection, 3 for a device that opened
  // after all. _exit skips the exit handlers and stdio buffers copied from the parent.
  if (child == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    AudioPlayer players[3];
    for (AudioPlayer& p : players) {
      if (p.Open(AudioDeviceOptions{"korvo_no_such_pcm"})) _exit(3);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // ALSA may print errors of its own to stderr, so only lines with the player's wording are
    // counted.
    if (line.find("no sound") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the sound device \"korvo_no_such_pcm\" cannot be opened"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("playing without sound"), std::string::npos) << lines[0];
}

TEST_F(AudioAlsa, OpenFailureLeavesThePlayerSilent) {
  AudioPlayer player;
  EXPECT_FALSE(player.Open(AudioDeviceOptions{"korvo_no_such_pcm"}));
  EXPECT_FALSE(player.opened());
  const std::vector<uint8_t> stream = Stream(4096);
  // Enough for four buffers, yet without a device the bytes are ignored and not even counted as
  // dropped.
  player.Play(stream.data(), 4096);
  EXPECT_EQ(player.queued(), 0);
  EXPECT_EQ(player.filled(), 0u);
  EXPECT_EQ(player.dropped(), 0u);
  EXPECT_FALSE(player.SetVolume(15));
  EXPECT_FALSE(player.SetRawVolume(1, 1));
  EXPECT_EQ(player.volume(), 0u);
  player.Close();  // harmless when closed
}

TEST_F(AudioAlsa, ExpansionWritesTheG711Values) {
  struct Case {
    int level;
    int16_t at00, at80, atFF;  // samples of codes 0x00, 0x80 and 0xFF
  };
  // Samples are scaled by value / 65535 and truncated towards zero: at level 7, 32124 * 30583 /
  // 65535 is 14991.2, which becomes 14991, and the negative side mirrors it.
  const Case cases[] = {{15, -32124, 32124, 0}, {7, -14991, 14991, 0}, {0, 0, 0, 0}};
  std::vector<uint8_t> codes(1024);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    const std::string path = Capture(("s16-" + std::to_string(c.level) + ".raw").c_str());
    AudioPlayer player;
    ASSERT_TRUE(player.Open(AudioDeviceOptions{CaptureDevice(path), true}));
    ASSERT_TRUE(player.expanding());
    ASSERT_TRUE(player.SetVolume(c.level));
    player.Play(codes.data(), 1024);
    const std::vector<uint8_t> file = Finish(player, path);
    ASSERT_EQ(file.size(), 2048u) << c.level;
    for (size_t i = 0; i < 1024; i += 256) {  // every code appears four times
      EXPECT_EQ(SampleAt(file, i + 0x00), c.at00) << c.level;
      EXPECT_EQ(SampleAt(file, i + 0x80), c.at80) << c.level;
      EXPECT_EQ(SampleAt(file, i + 0xFF), c.atFF) << c.level;
    }
    if (c.level == 15) {
      for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(SampleAt(file, i), MulawToLinear(codes[i])) << i;
    }
  }
}

// A device that takes only linear samples: ALSA's "linear" plugin in front of
// a file capture, defined in a configuration of the test's own that includes
// the system one.
TEST_F(AudioAlsa, DeviceRefusingMulawGetsExpandedSamples) {
  const std::string systemConfig = "/usr/share/alsa/alsa.conf";
  if (!std::filesystem::exists(systemConfig)) GTEST_SKIP() << "no " << systemConfig;
  const std::string path = Capture("linear.raw");
  const std::string config = Capture("asound.conf");
  {
    // The inner scope closes the stream, so the whole configuration is written out before ALSA
    // reads it.
    std::ofstream out(config);
    out << "<" << systemConfig << ">\n"
        << "pcm.korvo_linear_only {\n  type linear\n  slave {\n"
        << "    pcm { type file slave.pcm null file \"" << path << "\" format raw }\n"
        << "    format S16_LE\n  }\n}\n";
  }
  ASSERT_EQ(setenv("ALSA_CONFIG_PATH", config.c_str(), 1), 0);
  AudioPlayer player;
  const bool opened = player.Open(AudioDeviceOptions{"korvo_linear_only"});
  unsetenv("ALSA_CONFIG_PATH");  // ALSA reloads its configuration at the next open
  ASSERT_TRUE(opened);
  // Expansion was not requested in the options; the player switched to it because the device takes
  // no mu-law.
  EXPECT_TRUE(player.expanding());
  ASSERT_TRUE(player.SetVolume(15));
  std::vector<uint8_t> codes(1024, 0x80);
  codes[1] = 0x00;
  codes[2] = 0xFF;
  player.Play(codes.data(), 1024);
  const std::vector<uint8_t> file = Finish(player, path);
  ASSERT_EQ(file.size(), 2048u);
  EXPECT_EQ(SampleAt(file, 0), 32124);
  EXPECT_EQ(SampleAt(file, 1), -32124);
  EXPECT_EQ(SampleAt(file, 2), 0);
  EXPECT_EQ(SampleAt(file, 1023), 32124);
}

TEST_F(AudioAlsa, MulawBelowFullVolumeIsScaled) {
  const std::vector<uint8_t> stream = Stream(1024, 1);
  struct Case {
    int level;
  };
  for (const Case c : {Case{0}, Case{7}}) {
    const std::string path = Capture(("mulaw-" + std::to_string(c.level) + ".raw").c_str());
    AudioPlayer player;
    ASSERT_TRUE(player.Open(AudioDeviceOptions{CaptureDevice(path)}));
    ASSERT_TRUE(player.SetVolume(c.level));
    player.Play(stream.data(), 1024);
    const std::vector<uint8_t> file = Finish(player, path);
    // Still one byte per sample: the scaled values are encoded back to mu-law.
    ASSERT_EQ(file.size(), 1024u);
    for (size_t i = 0; i < 1024; ++i) {
      const int in = MulawToLinear(stream[i]);
      // Comparing expanded values lets either zero code, 0xFF or 0x7F, count as silence.
      const int out = MulawToLinear(file[i]);
      if (c.level == 0) {
        ASSERT_EQ(out, 0) << i;
      } else {
        // Within one mu-law step (at most 1/16 of the value plus the bias).
        const int want = in * 30583 / 65535;
        // An input of 132 wants 61 and may be off by 61 / 16 + 16 = 19; one of 32124 wants 14991
        // and may be off by 952.
        ASSERT_LE(std::abs(out - want), std::abs(want) / 16 + 16) << i << " in " << in;
      }
    }
  }
}

TEST_F(AudioAlsa, PlayersNamingOneDeviceShareItsStreamAndVolume) {
  const std::string path = Capture("shared.raw");
  AudioPlayer first;
  AudioPlayer second;
  ASSERT_TRUE(first.Open(AudioDeviceOptions{CaptureDevice(path)}));
  ASSERT_TRUE(second.Open(AudioDeviceOptions{CaptureDevice(path)}));
  // Each player sets the volume once and the other reads it back, which shows there is one value
  // for the shared device. The last setting is full volume, so the blocks below are written
  // unchanged.
  ASSERT_TRUE(first.SetVolume(7));
  EXPECT_EQ(second.volume(), 30583u * 65537u);
  ASSERT_TRUE(second.SetVolume(15));
  EXPECT_EQ(first.volume(), 0xFFFFFFFFu);

  const std::vector<uint8_t> a = Stream(1024, 11);
  const std::vector<uint8_t> b = Stream(1024, 77);
  first.Play(a.data(), 1024);
  // The wait puts the first block in the file before the second is pushed, which fixes the order
  // the final comparison expects.
  ASSERT_TRUE(first.WaitForDone(5000));
  second.Play(b.data(), 1024);
  ASSERT_TRUE(second.WaitForDone(5000));
  first.Close();  // the device stays open for the second player
  const std::vector<uint8_t> file = Finish(second, path);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(file, expected);
}

// The engine thread pushes while the writer thread drains: whatever is not
// counted as dropped reaches the device whole and in order.
TEST_F(AudioAlsa, StreamingKeepsOrderAndAccountsForEveryByte) {
  const std::string path = Capture("stream.raw");
  AudioPlayer player;
  ASSERT_TRUE(player.Open(AudioDeviceOptions{CaptureDevice(path)}));
  constexpr size_t kBlocks = 60;
  std::vector<uint8_t> expected;
  for (size_t k = 0; k < kBlocks; ++k) {
    // Thirteen is odd, so the 60 seeds differ modulo 256 and a missing or swapped block shows.
    const std::vector<uint8_t> block = Stream(1024, static_cast<uint8_t>(k * 13));
    const uint64_t before = player.dropped();
    player.Play(block.data(), 1024);
    // Each block is exactly one buffer, so it is either queued whole or dropped whole, and an
    // unchanged counter means it was queued. How many are dropped depends on the writer's speed.
    if (player.dropped() == before) expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_LE(player.queued(), kAudioBufferCount);
  }
  const uint64_t dropped = player.dropped();
  const std::vector<uint8_t> file = Finish(player, path);
  EXPECT_EQ(file.size() + dropped, kBlocks * 1024);
  EXPECT_EQ(file, expected);
}

}  // namespace
}  // namespace korvo
