// Peers of the engine for its tests: a recording fake of the player view, a
// recording owner, the message-box log, and clips made with korvo-clip.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/payload.h"
#include "engine/display_ctrl_thread.h"
#include "engine/engine_messages.h"
#include "engine/engine_owner.h"
#include "engine/player_view_port.h"
#include "platform/message_box.h"
#include "store/file_manager.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace korvo::test {

inline uint64_t HashBytes(const uint8_t* bytes, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

struct PushedFrame {
  int channel;
  uint32_t length;
  bool h265;
  uint32_t seconds;
  uint32_t milliseconds;
  uint64_t hash;
  FrameUse use;
  StreamTime clock{};  // what the clock source said at the push (zero without one)
  uint32_t seekSerial = 0;
};

// The engine's word to the view that the clock reached a time (pictures
// pushed ahead of it are shown then), or, with seconds 0, that every
// picture waiting is dropped.
struct FakeViewRelease {
  uint32_t seconds;
  uint32_t milliseconds;
  StreamTime clock;     // what the clock source said
  size_t framesBefore;  // frames pushed before it
};

struct PushedAudio {
  int channel;
  std::vector<uint8_t> bytes;
};

// When the view shows the picture of frames[i]: at its push, or for a
// frame pushed ahead of its time, at the first release after the push that
// reaches its time; nullopt when a drop comes first or no release does.
inline std::optional<StreamTime> ShownAt(const std::vector<PushedFrame>& frames,
                                         const std::vector<FakeViewRelease>& releases, size_t i) {
  const PushedFrame& f = frames[i];
  if (!f.use.untilDue) return f.clock;
  const int64_t at = int64_t{f.seconds} * 1000 + f.milliseconds;
  for (const FakeViewRelease& r : releases) {
    if (r.framesBefore <= i) continue;
    if (r.seconds == 0) return std::nullopt;  // dropped
    if (int64_t{r.seconds} * 1000 + r.milliseconds >= at) return r.clock;
  }
  return std::nullopt;
}

// Keeps the layout state the way the renderer does (order lists, channel
// count, split, selection) and records everything the engine hands over.
class FakeView : public IPlayerViewPort {
 public:
  FakeView() {
    std::iota(channelOrder_.begin(), channelOrder_.end(), 0);
    displayOrder_ = channelOrder_;
    slotChannel_.fill(-1);
  }

  int AssignChannel(int slot, int channel, int assign) override {
    std::lock_guard<std::mutex> lock(m_);
    if (slot < 0 || slot >= kViewSlotCount || channel > 63) return -1;
    slotChannel_[slot] = assign == 1 ? channel : -1;
    return 0;
  }
  int SetChannelOrder(const SlotOrder& order) override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("SetChannelOrder");
    for (int v : order) {
      if (std::count(order.begin(), order.end(), v) > 1) return -1;
      if (v < 0 || v >= kViewSlotCount) return 0;
    }
    channelOrder_ = order;
    displayOrder_ = order;
    return 0;
  }
  int ResetDisplayOrder() override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("ResetDisplayOrder");
    std::iota(channelOrder_.begin(), channelOrder_.end(), 0);
    displayOrder_ = channelOrder_;
    return 0;
  }
  int SetChannelCount(int count) override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("SetChannelCount(" + std::to_string(count) + ")");
    channelCount_ = count;
    return 0;
  }
  int SelectSlot(int slot) override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("SelectSlot(" + std::to_string(slot) + ")");
    if (slot < 0 || slot >= kViewSlotCount) return -1;
    selected_ = slot;
    return 0;
  }
  int SetSplit(int count, int slot) override {
    std::lock_guard<std::mutex> lock(m_);
    calls_.push_back("SetSplit(" + std::to_string(count) + "," + std::to_string(slot) + ")");
    if (channelCount_ < count) return -1;
    int start = 0;
    if (count != channelCount_) {
      auto it = std::find(channelOrder_.begin(), channelOrder_.begin() + channelCount_, slot);
      start = it == channelOrder_.begin() + channelCount_ ? 0 : int(it - channelOrder_.begin());
    }
    for (int i = 0; i < channelCount_; ++i) displayOrder_[i] = channelOrder_[(start + i) % channelCount_];
    split_ = count;
    return 1;
  }
  int SetChannelTitle(int slot, const std::string& title) override {
    std::lock_guard<std::mutex> lock(m_);
    if (slot < 0 || slot >= kViewSlotCount) return -1;
    titles_[slot] = title;
    return 0;
  }
  void Redraw() override {
    std::lock_guard<std::mutex> lock(m_);
    ++redraws_;
  }
  void Invalidate() override {}

  int PushFrame(int channel, const uint8_t* bytes, uint32_t length, bool h265, uint32_t seconds,
                uint32_t milliseconds, FrameUse use, uint32_t seekSerial) override {
    const StreamTime clock = clockSource_ ? clockSource_() : StreamTime{};
    std::lock_guard<std::mutex> lock(m_);
    frames_.push_back({channel, length, h265, seconds, milliseconds, HashBytes(bytes, length), use, clock, seekSerial});
    return 0;
  }
  // Every push records what `source` says (the engine's clock); set before
  // the engine runs.
  void SetClockSource(std::function<StreamTime()> source) { clockSource_ = std::move(source); }
  void PushAudio(int channel, const uint8_t* bytes, uint32_t length) override {
    std::lock_guard<std::mutex> lock(m_);
    audio_.push_back({channel, std::vector<uint8_t>(bytes, bytes + length)});
  }
  void SetVolume(int level) override {
    std::lock_guard<std::mutex> lock(m_);
    volumes_.push_back(level);
  }
  void ShowNoRecording(int channel, bool on) override {
    const StreamTime clock = clockSource_ ? clockSource_() : StreamTime{};
    std::lock_guard<std::mutex> lock(m_);
    cues_.push_back({channel, on, clock, frames_.size()});
    noRecording_[channel] = on;
  }
  void ShowPicturesDue(uint32_t seconds, uint32_t milliseconds) override {
    const StreamTime clock = clockSource_ ? clockSource_() : StreamTime{};
    std::lock_guard<std::mutex> lock(m_);
    releases_.push_back({seconds, milliseconds, clock, frames_.size()});
  }
  void DropPicturesAhead(uint8_t /*epoch*/) override {
    std::lock_guard<std::mutex> lock(m_);
    releases_.push_back({0, 0, StreamTime{}, frames_.size()});  // a drop: nothing waiting is shown
  }
  // Room for a whole burst, as a view of small pictures has.
  int PicturesAheadRoom(int /*channel*/) override { return aheadRoom.load(); }
  std::atomic<int> aheadRoom{8};
  std::vector<FakeViewRelease> Releases() {
    std::lock_guard<std::mutex> lock(m_);
    return releases_;
  }
  // The channels whose panes say "No recording" now.
  std::vector<int> SayingNoRecording() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<int> channels;
    for (const auto& [channel, on] : noRecording_)
      if (on) channels.push_back(channel);
    return channels;
  }
  struct Cue {
    int channel;
    bool on;
    StreamTime clock;   // what the clock source said
    size_t framesBefore;  // frames pushed before the cue changed
  };
  std::vector<Cue> Cues() {
    std::lock_guard<std::mutex> lock(m_);
    return cues_;
  }
  int SelectedChannel() override {
    std::lock_guard<std::mutex> lock(m_);
    return slotChannel_[selected_];
  }
  int PaneCount() override {
    std::lock_guard<std::mutex> lock(m_);
    return split_;
  }
  SlotOrder PaneOrder() override {
    std::lock_guard<std::mutex> lock(m_);
    return displayOrder_;
  }

  std::vector<PushedFrame> Frames() {
    std::lock_guard<std::mutex> lock(m_);
    return frames_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(m_);
    return frames_.size();
  }
  std::vector<PushedAudio> Audio() {
    std::lock_guard<std::mutex> lock(m_);
    return audio_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_);
    return calls_;
  }
  std::map<int, std::string> Titles() {
    std::lock_guard<std::mutex> lock(m_);
    return titles_;
  }
  std::vector<int> Volumes() {
    std::lock_guard<std::mutex> lock(m_);
    return volumes_;
  }
  int AssignedChannel(int slot) {
    std::lock_guard<std::mutex> lock(m_);
    return slotChannel_[slot];
  }

 private:
  std::function<StreamTime()> clockSource_;  // set before the engine runs, then only read
  std::mutex m_;
  SlotOrder channelOrder_;
  SlotOrder displayOrder_;
  std::array<int, kViewSlotCount> slotChannel_;
  int channelCount_ = 16;
  int split_ = 16;
  int selected_ = 0;
  int redraws_ = 0;
  std::vector<std::string> calls_;
  std::map<int, std::string> titles_;
  std::vector<PushedFrame> frames_;
  std::vector<PushedAudio> audio_;
  std::vector<int> volumes_;
  std::vector<Cue> cues_;
  std::vector<FakeViewRelease> releases_;
  std::map<int, bool> noRecording_;
};

struct OwnerMessage {
  uint32_t id;
  uintptr_t wParam;
  intptr_t lParam;
};

class FakeOwner : public IEngineOwner {
 public:
  void OnEngineMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> lock(m_);
    messages_.push_back({id, wParam, lParam});
  }
  std::string WindowTitle() override { return "Korvo Player - test"; }

  std::vector<OwnerMessage> Messages() {
    std::lock_guard<std::mutex> lock(m_);
    return messages_;
  }
  // Messages with `id`, in order.
  std::vector<OwnerMessage> WithId(uint32_t id) {
    std::vector<OwnerMessage> out;
    for (const auto& m : Messages()) {
      if (m.id == id) out.push_back(m);
    }
    return out;
  }

 private:
  std::mutex m_;
  std::vector<OwnerMessage> messages_;
};

// Every message box of the process, through the platform's test observer.
class MessageBoxLog {
 public:
  struct Box {
    std::string caption, text;
  };
  MessageBoxLog() {
    SetHeadlessMessages(true);
    Instance() = this;
    SetMessageBoxObserver(&MessageBoxLog::Observe);
  }
  ~MessageBoxLog() {
    SetMessageBoxObserver(nullptr);
    Instance() = nullptr;
  }
  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> lock(m_);
    return boxes_;
  }

 private:
  static MessageBoxLog*& Instance() {
    static MessageBoxLog* instance = nullptr;
    return instance;
  }
  static void Observe(const std::string& caption, const std::string& text) {
    if (MessageBoxLog* log = Instance()) {
      std::lock_guard<std::mutex> lock(log->m_);
      log->boxes_.push_back({caption, text});
    }
  }
  std::mutex m_;
  std::vector<Box> boxes_;
};

// Any small file serves as the player image of a test clip.
inline const char* ClipPlayerImage() { return "/usr/bin/true"; }

// Runs korvo-clip; true when the clip was written. In a TSan build the
// clip maker is instrumented too while the encoder threads inside libx265
// are not, which TSan reports as races of the tool: the tool is not what
// these tests examine, so its reports are switched off.
inline bool MakeClip(const std::string& out, const std::vector<std::string>& recordings) {
  std::vector<std::string> argv = {KORVO_CLIP_PATH, "--player", ClipPlayerImage(), "--out", out};
  argv.insert(argv.end(), recordings.begin(), recordings.end());
  const ProcessResult r = RunProcess(argv, {"TSAN_OPTIONS=report_bugs=0"}, 120000);
  if (r.status != 0) fprintf(stderr, "korvo-clip failed: %s\n", r.err.c_str());
  return r.status == 0;
}

// Writes an entries list and returns the recording argument for it.
inline std::vector<std::string> EntriesRecording(const TempDir& dir, const std::string& name,
                                                 const std::string& lines,
                                                 const std::string& options = "") {
  const std::string path = dir / name;
  std::ofstream(path) << lines;
  return {"--entries", path + options};
}

// Puts the clip's trailer into the process-wide payload table; returns the
// number of recordings, or -1.
inline int LoadClipTable(const std::string& clip) {
  PayloadCheck check = ReadClipPayload(clip, nullptr, 1);
  if (check.status != PayloadStatus::Ok) return -1;
  GetClipPayloadTable() = check.table;
  return check.table.fileCount;
}

// A video access unit as the engine presents it in order: a GopStart with
// its KeyPicture, or one picture.
struct AccessUnit {
  uint32_t seconds, milliseconds;
  bool h265;
  uint32_t length;
  uint64_t hash;
  bool gopStart;
};

// Reads a loaded clip with the store's own readers: per recording position,
// its channel and its access units.
struct ClipContents {
  std::vector<uint32_t> channels;
  std::vector<std::vector<AccessUnit>> units;
  StreamTime begin, end;
};

inline ClipContents ReadClipContents(const std::vector<std::string>& paths) {
  ClipContents out;
  CIndexFileManager index;
  CDataFileManager data;
  if (!LoadIndexFiles(index, paths) || !LoadDataFiles(data, paths)) return out;
  out.begin = index.beginTime();
  out.end = index.endTime();
  for (int i = 0; i < index.count(); ++i) {
    auto file = index.FileAt(i);
    auto bytes = data.FileAt(i);
    out.channels.push_back(file->channel());
    std::vector<AccessUnit> units;
    const size_t n = file->VideoCount();
    for (size_t p = 0; p < n; ++p) {
      size_t last = p;
      const bool gop = IsGopStartKind(file->KindAt(p));
      if (gop) {
        while (last + 1 < n && !IsKeyPictureKind(file->KindAt(last))) ++last;
      }
      std::vector<FrameIndexEntry> entries;
      FrameRange r{file->EntryNumberAt(p), file->EntryNumberAt(last) + 1};
      if (!file->ReadEntries(r) || !bytes->ReadFrames(file->entries(), false)) break;
      const FrameIndexEntry& e = file->entries().front();
      units.push_back({e.seconds, e.microseconds / 1000, IsH265Type(e.type), bytes->videoLength(),
                       HashBytes(bytes->videoBytes(), bytes->videoLength()), gop});
      p = last;
    }
    out.units.push_back(std::move(units));
  }
  return out;
}

// The engine with its peers, started the way the main window starts it.
class EngineRig {
 public:
  EngineRig() {
    view = std::make_shared<FakeView>();
    owner = std::make_shared<FakeOwner>();
    engine = std::make_unique<CDisplayCtrlThread>();
    engine->SetView(view);
    engine->SetOwner(owner);
  }
  ~EngineRig() { engine->Shutdown(); }

  bool Launch() {
    if (!engine->CreateThread(true)) return false;
    engine->ResumeThread();
    return WaitFor([&] { return engine->GetState() == EngineState::kReady; });
  }
  void Open(std::vector<std::string> list, bool single = false) {
    paths = std::move(list);
    engine->LoadRecordings(&paths, single);
  }
  bool WaitState(EngineState state, int timeoutMs = 10000) {
    return WaitFor([&] { return engine->GetState() == state; }, timeoutMs);
  }
  bool WaitMessage(uint32_t id, size_t count = 1, int timeoutMs = 10000) {
    return WaitFor([&] { return owner->WithId(id).size() >= count; }, timeoutMs);
  }
  // A committed seek from the main window.
  bool SeekTo(StreamTime t) { return engine->SeekTo(t); }

  std::shared_ptr<FakeView> view;
  std::shared_ptr<FakeOwner> owner;
  std::unique_ptr<CDisplayCtrlThread> engine;
  std::vector<std::string> paths;
};

}  // namespace korvo::test
