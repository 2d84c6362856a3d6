// Sound output of one channel: G.711 mu-law, 8000 samples per second, mono,
// written to an ALSA playback device in whole 1024-byte buffers.
//
// Every channel has its own AudioPlayer with a cycle of ten 1024-byte buffers.
// Play copies the incoming bytes into the current buffer; a buffer that becomes
// full is handed to the player's sink and counted as queued until the sink
// reports it done. The players of one process that name the same device share
// one PCM stream and one writer thread (only the selected channel is heard, so
// one stream is enough, and hardware devices that open only once still work).
//
// Device: the name comes from KORVO_AUDIO_DEVICE, else "default". Without a
// sound card the open fails and the player stays closed: every later call does
// nothing and nothing is printed (ALSA's own error printing is silenced).
//
// Capturing the output: the device name
//     file:'/path/to/out.raw',raw
// makes ALSA's file plugin write every byte that reaches the device to the
// file, over its "null" slave, so it works without a sound card. The file is
// complete once the device is closed (the last player on it closed); before
// that the plugin may still hold the newest bytes. At full volume the file
// holds exactly the mu-law bytes played; below full volume it holds them with
// the gain applied.
//
// Format: mu-law is asked for first; a device that refuses it (or a player
// opened with expandToS16) gets S16_LE samples expanded by the G.711 table.
//
// Volume: 16 bits per half, the left half in the low word as packed by the
// wave-out convention (value x 65537 for both halves). The stream is mono, so
// the left half is the gain. It is device-wide: setting it through any player
// sets it for every player on the same device. It is a software gain: at full
// volume (0xFFFF) a mu-law device gets the bytes unchanged; below full they are
// decoded, scaled and re-encoded (or expanded and scaled on an S16 device).
//
// A lagging device: a buffer still queued is never written into. When the next
// buffer of the cycle is still queued, the incoming audio is dropped (counted
// in dropped()) rather than waited for, so the engine thread never blocks on
// the sound device.
//
// Threads: Play, SetVolume and SetRawVolume run on one thread (the engine's);
// Open and Close on another (the UI thread), never while Play runs. Done
// notifications arrive on the sink's thread and touch only atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvo {

constexpr int kAudioBufferCount = 10;
constexpr uint32_t kAudioBufferBytes = 1024;  // 128 ms of sound
constexpr uint32_t kAudioSampleRate = 8000;
// The volume the player view sets right after opening (21,842 of 65,535).
constexpr uint16_t kAudioInitialVolume = 0x5552;
constexpr uint16_t kAudioFullVolume = 0xFFFF;

// G.711 mu-law sample to 16-bit linear (the ITU-T expansion table).
int16_t MulawToLinear(uint8_t code);
// 16-bit linear sample to G.711 mu-law (clipped at the largest code).
uint8_t LinearToMulaw(int16_t sample);

// Volume value of a slider level: floor(level x 65535 / 15); levels outside
// 0..15 are taken as the nearest end.
uint16_t AudioVolumeForLevel(int level);
// Both halves packed: left in the low word, right in the high word.
constexpr uint32_t PackAudioVolume(uint16_t left, uint16_t right) {
  return static_cast<uint32_t>(left) | (static_cast<uint32_t>(right) << 16);
}

// The device name players open by default: KORVO_AUDIO_DEVICE, else "default".
std::string DefaultAudioDeviceName();

struct AudioDeviceOptions {
  std::string name;          // ALSA PCM name; empty = DefaultAudioDeviceName()
  bool expandToS16 = false;  // skip the mu-law attempt and expand to S16_LE
};

class AudioPlayer;

// Where an AudioPlayer's full buffers go.
// Contract:
// - Submit(player, index) takes buffer `index` of `player` (its
//   kAudioBufferBytes bytes, read through player->BufferData(index)). When it
//   returns true the sink calls player->OnBufferDone(index) exactly once,
//   from any thread, after it has finished reading the bytes. When it returns
//   false it never touches the buffer.
// - Forget(player) returns only when the sink holds no buffer of `player` any
//   more: buffers not yet played are discarded (and reported done), one being
//   written is cut short. Afterwards the sink never calls `player` again.
// - The volume is the sink's, shared by every player on it.
class AudioSink {
 public:
  virtual ~AudioSink() = default;
  virtual bool Submit(AudioPlayer* player, int index) = 0;
  virtual void Forget(AudioPlayer* player) = 0;
  virtual void SetVolume(uint32_t packed) = 0;
  virtual uint32_t GetVolume() const = 0;
  // True when the sink writes S16 samples expanded from mu-law.
  virtual bool Expands() const { return false; }
};

// The shared ALSA device of `options` (opened on first use, closed when the
// last holder lets go), or nullptr when it cannot be opened.
std::shared_ptr<AudioSink> AcquireAlsaAudioDevice(const AudioDeviceOptions& options);

class AudioPlayer {
 public:
  AudioPlayer() = default;
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Opens the default device (DefaultAudioDeviceName()).
  bool Open();
  bool Open(const AudioDeviceOptions& options);
  // Opens on a given sink (shared with other players as the caller likes).
  bool Open(std::shared_ptr<AudioSink> sink);
  // Stops at once: buffers not yet played are discarded. Safe when closed.
  void Close();

  // Appends `length` mu-law bytes; every buffer that fills up is queued.
  void Play(const uint8_t* bytes, uint32_t length);
  // Sets floor(level x 65535 / 15) on both halves. False when closed.
  bool SetVolume(int level);
  bool SetRawVolume(uint16_t left, uint16_t right);
  // Packed volume of the device (left low word); 0 when closed.
  uint32_t volume() const;

  // Waits until every queued buffer has been reported done; false on time-out.
  bool WaitForDone(int timeoutMs) const;

  bool opened() const { return opened_; }
  bool expanding() const;
  int queued() const { return queued_.load(std::memory_order_acquire); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  int current() const { return current_; }
  uint32_t filled() const { return buffers_[current_].filled; }

  // Sink side (see AudioSink).
  const uint8_t* BufferData(int index) const { return buffers_[index].data; }
  void OnBufferDone(int index);

 private:
  struct Buffer {
    alignas(16) uint8_t data[kAudioBufferBytes];
    uint32_t filled = 0;               // engine thread only
    std::atomic<bool> atDevice{false};  // set by Play, cleared by OnBufferDone
  };

  void QueueCurrentBuffer();
  void ResetBuffers();

  // Written by Open/Close only, read by the engine thread between them.
  bool opened_ = false;
  std::shared_ptr<AudioSink> sink_;
  // Engine thread only (between Open and Close).
  int current_ = 0;
  std::array<Buffer, kAudioBufferCount> buffers_{};
  // Raised per queued buffer on the engine thread, lowered per done
  // notification on the sink's thread.
  std::atomic<int> queued_{0};
  // Bytes discarded because the next buffer was still queued (or the sink
  // refused a buffer). Written on the engine thread only.
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace korvo
