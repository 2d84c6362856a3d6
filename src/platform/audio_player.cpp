#include "platform/audio_player.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/message_box.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

// ---- G.711 mu-law -------------------------------------------------------

constexpr int kMulawBias = 0x84;
constexpr int kMulawClip = 32635;

constexpr int16_t ExpandMulaw(uint8_t code) {
  const int u = ~code & 0xFF;
  int t = ((u & 0x0F) << 3) + kMulawBias;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (kMulawBias - t) : (t - kMulawBias));
}

constexpr std::array<int16_t, 256> MakeMulawTable() {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = ExpandMulaw(static_cast<uint8_t>(code));
  return table;
}

constexpr std::array<int16_t, 256> kMulawTable = MakeMulawTable();

// ---- ALSA device --------------------------------------------------------

// ALSA prints its own diagnostics to stderr; a missing sound card is normal
// here and must stay silent.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsaOnce() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(IgnoreAlsaError); });
}

// Device buffering: half a second in ALSA's ring, and playback starts once two
// of our buffers are in it, so a short stall of the engine does not underrun.
constexpr unsigned kDeviceLatencyUs = 500000;
constexpr snd_pcm_uframes_t kStartFrames = 2 * kAudioBufferBytes;
// How long the writer waits for room before looking at its stop flags again.
constexpr int kWritePollMs = 100;

class AlsaAudioDevice final : public AudioSink {
 public:
  AlsaAudioDevice() = default;
  ~AlsaAudioDevice() override;
  AlsaAudioDevice(const AlsaAudioDevice&) = delete;
  AlsaAudioDevice& operator=(const AlsaAudioDevice&) = delete;

  bool Start(const std::string& name, bool expandToS16);

  bool Submit(AudioPlayer* player, int index) override;
  void Forget(AudioPlayer* player) override;
  void SetVolume(uint32_t packed) override { volume_.store(packed, std::memory_order_relaxed); }
  uint32_t GetVolume() const override { return volume_.load(std::memory_order_relaxed); }
  bool Expands() const override { return expands_; }

 private:
  struct Pending {
    AudioPlayer* player;
    int index;
  };

  bool Configure(snd_pcm_format_t format);
  void WriterLoop();
  void WriteBuffer(const uint8_t* mulaw);
  bool WriteFrames(const uint8_t* data, snd_pcm_uframes_t frames);
  void PrepareTables(uint16_t gain);

  // Set in Start before the writer runs, then read-only.
  snd_pcm_t* pcm_ = nullptr;  // written only by the writer thread after Start
  bool expands_ = false;
  std::thread writer_;

  // --- mutex_ guards queue_ and writing_.
  std::mutex mutex_;
  std::condition_variable wake_;  // writer: new buffer or stop
  std::condition_variable done_;  // Forget: the buffer being written is done
  std::deque<Pending> queue_;
  AudioPlayer* writing_ = nullptr;  // owner of the buffer being written

  // Polled by the writer while it waits for room in the device.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> abortWrite_{false};
  std::atomic<uint32_t> volume_{PackAudioVolume(kAudioFullVolume, kAudioFullVolume)};

  // Writer thread only: conversion tables for tableGain_ and the output area.
  int tableGain_ = -1;
  std::array<uint8_t, 256> mulawGain_{};
  std::array<int16_t, 256> linearGain_{};
  std::array<uint8_t, 2 * kAudioBufferBytes> out_{};
};

AlsaAudioDevice::~AlsaAudioDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (pcm_ != nullptr) {
    // Stop now: what is still in the ring is not played.
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
}

bool AlsaAudioDevice::Configure(snd_pcm_format_t format) {
  if (snd_pcm_set_params(pcm_, format, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kAudioSampleRate, 1,
                         kDeviceLatencyUs) < 0) {
    return false;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (snd_pcm_get_params(pcm_, &bufferFrames, &periodFrames) < 0) return false;
  snd_pcm_sw_params_t* sw = nullptr;
  if (snd_pcm_sw_params_malloc(&sw) < 0) return false;
  // A device that keeps its own start threshold still plays, a little later.
  if (snd_pcm_sw_params_current(pcm_, sw) == 0 &&
      snd_pcm_sw_params_set_start_threshold(pcm_, sw, std::min(kStartFrames, bufferFrames)) == 0) {
    snd_pcm_sw_params(pcm_, sw);
  }
  snd_pcm_sw_params_free(sw);
  return true;
}

// A machine without a sound device plays silently; the player says so
// once (the window's user on stderr, every run in the debug log), not for
// each of its channels.
void ReportNoSoundOnce(const std::string& name, int error) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  const std::string text = "no sound: the sound device \"" + name + "\" cannot be opened (" + snd_strerror(error) +
                           "); playing without sound";
  DebugOutput("korvo-player: " + text);
  if (!HeadlessMessages()) std::fprintf(stderr, "korvo-player: %s\n", text.c_str());
}

bool AlsaAudioDevice::Start(const std::string& name, bool expandToS16) {
  SilenceAlsaOnce();
  // Non-blocking, so the writer can give up on a device that stops taking data.
  if (const int opened = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK); opened < 0) {
    pcm_ = nullptr;
    ReportNoSoundOnce(name, opened);
    return false;
  }
  bool configured = !expandToS16 && Configure(SND_PCM_FORMAT_MU_LAW);
  expands_ = !configured;
  if (!configured) configured = Configure(SND_PCM_FORMAT_S16_LE);
  if (!configured) {
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
    return false;
  }
  writer_ = std::thread([this] { WriterLoop(); });
  return true;
}

bool AlsaAudioDevice::Submit(AudioPlayer* player, int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_.load()) return false;
    queue_.push_back({player, index});
  }
  wake_.notify_one();
  return true;
}

void AlsaAudioDevice::Forget(AudioPlayer* player) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->player == player) {
      player->OnBufferDone(it->index);
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
  if (writing_ == player) abortWrite_.store(true);
  done_.wait(lock, [&] { return writing_ != player; });
}

void AlsaAudioDevice::WriterLoop() {
  NameCallingThread("korvo-audio");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_.load() || !queue_.empty(); });
    if (stopping_.load()) return;
    const Pending next = queue_.front();
    queue_.pop_front();
    writing_ = next.player;
    abortWrite_.store(false);
    lock.unlock();
    WriteBuffer(next.player->BufferData(next.index));
    lock.lock();
    writing_ = nullptr;
    next.player->OnBufferDone(next.index);
    done_.notify_all();
  }
}

void AlsaAudioDevice::PrepareTables(uint16_t gain) {
  if (tableGain_ == gain) return;
  tableGain_ = gain;
  for (int code = 0; code < 256; ++code) {
    const int32_t scaled = static_cast<int32_t>(kMulawTable[code]) * gain / kAudioFullVolume;
    linearGain_[code] = static_cast<int16_t>(scaled);
    mulawGain_[code] = LinearToMulaw(static_cast<int16_t>(scaled));
  }
}

void AlsaAudioDevice::WriteBuffer(const uint8_t* mulaw) {
  const uint16_t gain = static_cast<uint16_t>(volume_.load(std::memory_order_relaxed) & 0xFFFF);
  if (!expands_ && gain == kAudioFullVolume) {
    WriteFrames(mulaw, kAudioBufferBytes);
    return;
  }
  PrepareTables(gain);
  if (!expands_) {
    for (uint32_t i = 0; i < kAudioBufferBytes; ++i) out_[i] = mulawGain_[mulaw[i]];
  } else {
    for (uint32_t i = 0; i < kAudioBufferBytes; ++i) {
      const uint16_t sample = static_cast<uint16_t>(linearGain_[mulaw[i]]);
      out_[2 * i] = static_cast<uint8_t>(sample & 0xFF);
      out_[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
  }
  WriteFrames(out_.data(), kAudioBufferBytes);
}

// Writes every frame unless the device fails for good or the write is called
// off; a failed buffer is simply not heard.
bool AlsaAudioDevice::WriteFrames(const uint8_t* data, snd_pcm_uframes_t frames) {
  const size_t frameBytes = expands_ ? 2 : 1;
  while (frames > 0) {
    if (stopping_.load() || abortWrite_.load()) return false;
    const snd_pcm_sframes_t written = snd_pcm_writei(pcm_, data, frames);
    if (written >= 0) {
      data += static_cast<size_t>(written) * frameBytes;
      frames -= static_cast<snd_pcm_uframes_t>(written);
      continue;
    }
    if (written == -EAGAIN) {
      const int ready = snd_pcm_wait(pcm_, kWritePollMs);
      if (ready < 0 && snd_pcm_recover(pcm_, ready, 1) < 0) return false;
      continue;
    }
    // Underrun (EPIPE), suspend (ESTRPIPE) and interrupted calls recover;
    // anything else means the device is gone.
    if (snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0) return false;
  }
  return true;
}

// Devices shared by every player that names them; an entry expires when its
// last player closes.
struct DeviceRegistry {
  std::mutex mutex;  // guards devices
  std::map<std::string, std::weak_ptr<AudioSink>> devices;
};

DeviceRegistry& Registry() {
  static DeviceRegistry registry;
  return registry;
}

}  // namespace

int16_t MulawToLinear(uint8_t code) { return kMulawTable[code]; }

uint8_t LinearToMulaw(int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0x00;
  if (value < 0) value = -value;
  value = std::min(value, kMulawClip) + kMulawBias;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa) & 0xFF);
}

uint16_t AudioVolumeForLevel(int level) {
  const int clamped = std::clamp(level, 0, 15);
  return static_cast<uint16_t>(clamped * 65535 / 15);
}

std::string DefaultAudioDeviceName() {
  const char* name = std::getenv("KORVO_AUDIO_DEVICE");
  return (name != nullptr && name[0] != '\0') ? std::string(name) : std::string("default");
}

std::shared_ptr<AudioSink> AcquireAlsaAudioDevice(const AudioDeviceOptions& options) {
  const std::string name = options.name.empty() ? DefaultAudioDeviceName() : options.name;
  const std::string key = (options.expandToS16 ? "s16|" : "any|") + name;
  DeviceRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto it = registry.devices.begin(); it != registry.devices.end();) {
    it = it->second.expired() ? registry.devices.erase(it) : std::next(it);
  }
  // A device whose last player is closing right now counts as gone.
  auto found = registry.devices.find(key);
  if (found != registry.devices.end()) {
    if (std::shared_ptr<AudioSink> shared = found->second.lock()) return shared;
  }
  auto device = std::make_shared<AlsaAudioDevice>();
  if (!device->Start(name, options.expandToS16)) return nullptr;
  registry.devices[key] = device;
  return device;
}

// ---- AudioPlayer --------------------------------------------------------

AudioPlayer::~AudioPlayer() { Close(); }

bool AudioPlayer::Open() { return Open(AudioDeviceOptions{}); }

bool AudioPlayer::Open(const AudioDeviceOptions& options) {
  return Open(AcquireAlsaAudioDevice(options));
}

bool AudioPlayer::Open(std::shared_ptr<AudioSink> sink) {
  Close();
  if (sink == nullptr) return false;
  ResetBuffers();
  sink_ = std::move(sink);
  opened_ = true;
  return true;
}

void AudioPlayer::Close() {
  if (!opened_) return;
  sink_->Forget(this);
  sink_.reset();
  opened_ = false;
  ResetBuffers();
}

void AudioPlayer::ResetBuffers() {
  for (Buffer& buffer : buffers_) {
    buffer.filled = 0;
    buffer.atDevice.store(false);
  }
  current_ = 0;
  queued_.store(0);
}

void AudioPlayer::Play(const uint8_t* bytes, uint32_t length) {
  if (!opened_) return;
  while (length > 0) {
    Buffer& buffer = buffers_[current_];
    if (buffer.atDevice.load(std::memory_order_acquire)) {
      dropped_.fetch_add(length, std::memory_order_relaxed);
      return;
    }
    const uint32_t n = std::min(kAudioBufferBytes - buffer.filled, length);
    std::memcpy(buffer.data + buffer.filled, bytes, n);
    buffer.filled += n;
    bytes += n;
    length -= n;
    if (buffer.filled < kAudioBufferBytes) return;
    QueueCurrentBuffer();
  }
}

void AudioPlayer::QueueCurrentBuffer() {
  Buffer& buffer = buffers_[current_];
  buffer.filled = 0;
  // Marked before the hand-over: the sink may report it done at once.
  buffer.atDevice.store(true, std::memory_order_relaxed);
  queued_.fetch_add(1, std::memory_order_acq_rel);
  if (!sink_->Submit(this, current_)) {
    buffer.atDevice.store(false, std::memory_order_relaxed);
    queued_.fetch_sub(1, std::memory_order_acq_rel);
    dropped_.fetch_add(kAudioBufferBytes, std::memory_order_relaxed);
  }
  current_ = (current_ + 1) % kAudioBufferCount;
}

void AudioPlayer::OnBufferDone(int index) {
  buffers_[index].atDevice.store(false, std::memory_order_release);
  queued_.fetch_sub(1, std::memory_order_acq_rel);
}

bool AudioPlayer::SetVolume(int level) {
  const uint16_t value = AudioVolumeForLevel(level);
  return SetRawVolume(value, value);
}

bool AudioPlayer::SetRawVolume(uint16_t left, uint16_t right) {
  if (!opened_) return false;
  sink_->SetVolume(PackAudioVolume(left, right));
  return true;
}

uint32_t AudioPlayer::volume() const { return opened_ ? sink_->GetVolume() : 0; }

bool AudioPlayer::expanding() const { return opened_ && sink_->Expands(); }

bool AudioPlayer::WaitForDone(int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (queued() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvo
