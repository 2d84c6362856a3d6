// The playback step: what the engine's work thread does about once per
// millisecond, bringing every visible channel to the clock.
#include <algorithm>
#include <cstdio>

#include "engine/display_ctrl_thread.h"
#include "store/payload_codec.h"

namespace korvo {

namespace {
// Sound goes to the view in pieces of one recorder audio block (40 ms).
constexpr uint32_t kAudioPiece = 320;
// A step with nothing to do (no recordings, paused with no new seek,
// suspended for a dialog) sleeps until a command wakes it, or this long.
constexpr uint32_t kIdleWaitMs = 100;
}  // namespace

bool CDisplayCtrlThread::DoStep() {
  uint32_t waitMs = 0;
  SteadyTime deadline{};
  bool hasDeadline = false;
  bool ok = true;
  {
    CSingleLock lock(processingLock_);
    ok = StepLocked(&waitMs, &deadline, &hasDeadline);
  }
  // Waits outside the processing lock: a command that takes it (play, a
  // speed change, a new list) is handled at once, not after the wait.
  if (hasDeadline) {
    WaitForWorkUntil(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxDueWaitMs)));
  } else if (waitMs > 0) {
    WaitForWork(waitMs);
  }
  return ok;
}

bool CDisplayCtrlThread::StepLocked(uint32_t* waitMs, SteadyTime* deadline, bool* hasDeadline) {
  const SeekRequest request = LatestSeekRequest();
  const bool fresh = request.serial != takenSerial_;
  const int volumeWanted = volumeRequest_.load(std::memory_order_relaxed);

  if (indexManager_->count() == 0) {
    *waitMs = kIdleWaitMs;
    return true;
  }
  const EngineState state = GetState();
  const int stepWanted = stepRequest_.exchange(0);
  if (stepWanted != 0 && state == EngineState::kStopped && suspended_.load(std::memory_order_relaxed) == 0 &&
      !fresh) {
    StepOnePicture(stepWanted);
    return true;
  }
  if ((state == EngineState::kStopped || state == EngineState::kFinished) && !fresh) {
    if (layoutSeekPending_ && suspended_.load(std::memory_order_relaxed) == 0) {
      SeekNewlyShownPanes();
      return true;
    }
    *waitMs = kIdleWaitMs;
    return true;
  }
  if (suspended_.load(std::memory_order_relaxed) != 0) {
    *waitMs = kIdleWaitMs;
    return true;
  }

  if (volumeWanted != volumeApplied_) {
    if (volumeWanted != -1) {
      if (auto view = view_.lock()) view->SetVolume(volumeWanted);
    }
    volumeApplied_ = volumeWanted;
  }

  if (fresh) {
    CarryOutSeek(request);
  } else if (!holdingClock_.load(std::memory_order_relaxed)) {
    const bool fromStart = startResyncPending_ && seekMode_ == SeekMode::kResync;
    const bool normal = !fromStart && seekMode_ == SeekMode::kNone;
    Step(fromStart ? startResyncAt_ : GetClock());
    // A normal step while playing leaves nothing to do before the next
    // picture a visible channel waits for: the loop sleeps until the tick
    // that brings the clock there (or a command comes).
    if (normal && state == EngineState::kRunning) *hasDeadline = DueDeadline(deadline);
  }
  startResyncPending_ = false;

  if (indexManager_->IsPastEnd(GetClock(), GetSpeed() > 0)) {
    needsOpen_.store(0);
    reportRange_.store(1);
    *waitMs = 0;
    *hasDeadline = false;
    return false;
  }
  return true;
}

void CDisplayCtrlThread::CarryOutSeek(const SeekRequest& request) {
  takenSerial_ = request.serial;
  if (request.kind != SeekCommand::kHold) lastSeek_ = request.time;
  switch (request.kind) {
    case SeekCommand::kHold:
      holdingClock_.store(true, std::memory_order_relaxed);
      break;
    case SeekCommand::kScrub:
      seekMode_ = SeekMode::kScrub;
      reverse_ = GetSpeed() < 0;
      Step(request.time);
      break;
    case SeekCommand::kSeek:
      seekMode_ = SeekMode::kResync;
      Step(request.time);
      holdingClock_.store(false, std::memory_order_relaxed);
      break;
    case SeekCommand::kNone:
      break;
  }
  std::lock_guard<std::mutex> lock(seekLock_);
  doneSerial_ = request.serial;
}

bool CDisplayCtrlThread::StepOnePicture(int direction) {
  auto view = view_.lock();
  if (!view || view->PaneCount() <= 0) return false;
  const int selected = view->SelectedChannel();
  if (selected < 0) return false;
  const auto index = indexManager_->FindByChannel(static_cast<uint32_t>(selected));
  if (!index || index->VideoCount() == 0) return false;
  // The selected pane shows the last picture at or before the clock; each
  // step goes to the next picture time, or to the last one before the
  // picture shown. The ends of the recording stop the walk.
  StreamTime target = GetClock();
  bool moved = false;
  for (int n = direction < 0 ? -direction : direction; n > 0; --n) {
    const size_t after = index->UpperBound(target);
    if (direction > 0) {
      if (after >= index->VideoCount()) break;
      target = index->TimeAt(after);
    } else {
      if (after == 0) break;
      const size_t shown = index->LowerBound(index->TimeAt(after - 1));
      if (shown == 0) break;
      target = index->TimeAt(shown - 1);
    }
    moved = true;
  }
  if (!moved) return false;
  // The step is a paused seek to the picture's time. A seek the owner asked
  // for meanwhile wins.
  {
    std::lock_guard<std::mutex> lock(seekLock_);
    if (seekRequest_.serial != takenSerial_) return false;
    seekRequest_.time = target;
  }
  lastSeek_ = target;
  seekMode_ = SeekMode::kResync;
  Step(target);
  return true;
}

void CDisplayCtrlThread::SeekNewlyShownPanes() {
  layoutSeekPending_ = false;
  seekMode_ = SeekMode::kResync;
  Step(GetClock(), seekShown_);
}

bool CDisplayCtrlThread::IsVisible(const ViewLayout& layout, uint32_t channel) const {
  if (layout.paneCount <= 0) return false;
  if (singleMode_.load(std::memory_order_relaxed) != 0) return true;
  if (layout.paneCount == 1) return static_cast<int>(channel) == layout.selectedChannel;
  if (channel >= static_cast<uint32_t>(kViewSlotCount)) return false;
  int first = 0;  // a channel in no slot counts as the first pane
  for (int i = 0; i < kViewSlotCount; ++i) {
    if (layout.order[i] == static_cast<int>(channel)) {
      first = i;
      break;
    }
  }
  return first <= layout.paneCount - 1;
}

StreamTime CDisplayCtrlThread::Step(StreamTime t, uint32_t keep) {
  auto view = view_.lock();
  if (!view) return t;
  ViewLayout layout;
  layout.paneCount = view->PaneCount();
  layout.selectedChannel = layout.paneCount > 0 ? view->SelectedChannel() : -1;
  layout.order = view->PaneOrder();
  const int selected = layout.selectedChannel;
  const int speed = GetSpeed();

  int visible = 0;
  for (const auto& file : indexManager_->files()) {
    if (IsVisible(layout, file->channel())) ++visible;
  }

  const bool normal = seekMode_ == SeekMode::kNone;
  if (seekMode_ == SeekMode::kResync) seekShown_ = 0;
  nextDueKnown_ = false;
  nextDueUnknown_ = !normal;
  // Pictures pushed ahead belong to the way the clock was going: a seek, a
  // step or going backwards leaves them.
  if (!normal || speed <= 0) {
    DropPicturesAhead(*view);
  } else {
    ShowPicturesDueBy(*view, t);
  }
  const bool running = GetState() == EngineState::kRunning;
  const int count = indexManager_->count();
  for (int i = 0; i < count; ++i) {
    const auto index = indexManager_->FileAt(i);
    const auto data = dataManager_->FileAt(i);
    if (!index) continue;
    const uint32_t channel = index->channel();
    if (ChannelBit(channel) == 0) continue;  // beyond the channels a clip can carry
    const bool isSelected = static_cast<int>(channel) == selected;
    const bool shown = IsVisible(layout, channel);

    if (seekMode_ != SeekMode::kNone) {
      // Every channel seeks to the same time t.
      const bool kept = (keep & ChannelBit(channel)) != 0;
      SeekChannel(*view, layout, *index, data.get(), t, speed, visible, shown && !kept);
      if (shown && seekMode_ == SeekMode::kResync) seekShown_ |= ChannelBit(channel);
      continue;
    }
    const bool trimToGop = isSelected ? speed <= 0 : true;
    // A cursor not positioned (before the first step after a seek) or at
    // the end is looked up at its time, as every picture was before.
    const bool positioned = !index->forwardSpent() && index->forwardCursor() < index->VideoCount();
    if (running && data && positioned && PushesAhead(speed, shown) && ReadsEveryPicture(speed, visible) &&
        PushBurst(*view, layout, *index, *data, t, speed, visible, trimToGop)) {
      NoteNextDue(*index, t, speed, BurstLeadUs(speed, kBurstStartMs));
      continue;
    }
    const FrameRange range = index->NextRange(t, speed, visible, trimToGop);
    if (shown || isSelected) NoteNextDue(*index, t, speed);
    if (shown && range.IsNone()) NoteGapWhilePlaying(*view, *index, t);
    if (!(shown || isSelected) || range.IsNone() || !data) continue;
    const bool audioOnly = !shown && isSelected;
    PresentRange(*view, layout, *index, *data, range, speed, kFrameShow, audioOnly, true);
  }

  if (seekMode_ == SeekMode::kResync) {
    // The clock shows the time asked for, not that of a picture found.
    SetClock(t);
    seekMode_ = SeekMode::kNone;
  }
  // The step wakes again for the next picture pushed ahead, too.
  if (anyAhead_) {
    for (const auto& times : aheadTimes_) {
      if (times.empty()) continue;
      const StreamTime at = times.front().at;
      if (!(at > t)) {
        nextDueUnknown_ = true;
      } else if (!nextDueKnown_ || at < nextDue_) {
        nextDue_ = at;
        nextDueKnown_ = true;
      }
    }
  }
  return t;
}

int64_t CDisplayCtrlThread::BurstLeadUs(int speed, int64_t wallMs) {
  return speed == 1 || speed == 2 ? wallMs * 1000 * speed : 0;
}

bool CDisplayCtrlThread::ReadsEveryPicture(int speed, int visible) {
  return speed == 1 || static_cast<int64_t>(speed) * visible < 16;
}

bool CDisplayCtrlThread::PushesAhead(int speed, bool shown) { return shown && BurstLeadUs(speed, kBurstReachMs) != 0; }

bool CDisplayCtrlThread::PushBurst(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index,
                                   CDataFile& data, StreamTime t, int speed, int visible, bool trimToGop) {
  const int channel = static_cast<int>(index.channel());
  std::vector<PushedAhead>& times = aheadTimes_[static_cast<size_t>(channel)];
  // Sound is heard at 1x from the selected channel only (as Present).
  const bool withSound = speed == 1 && channel == layout.selectedChannel;
  const StreamTime start = AdvanceClockBy(t, BurstLeadUs(speed, kBurstStartMs) / 1000);
  if (!(index.TimeAt(index.forwardCursor()) <= start)) {
    // Nothing to push yet; playing into a gap shows its cue all the same.
    if (times.empty()) NoteGapWhilePlaying(view, index, t);
    return true;
  }
  // Pictures that wait hold their memory (and, in a pane smaller than the
  // picture, the decoded picture too): the view says how many fit.
  const int room = std::min(view.PicturesAheadRoom(channel), kBurstPictures);
  if (room < 2) return false;
  const StreamTime reach = AdvanceClockBy(t, BurstLeadUs(speed, kBurstReachMs) / 1000);
  FrameUse use = kFrameShowAtItsTime;
  use.aheadEpoch = aheadEpoch_;
  bool pushed = false;
  for (int n = 0; n < room; ++n) {
    const FrameRange range = index.NextRange(reach, speed, visible, trimToGop);
    if (range.IsNone()) break;
    if (!index.ReadEntries(range) || index.entries().empty() || !data.ReadFrames(index.entries(), false)) continue;
    if (data.videoLength() == 0) continue;
    const FrameIndexEntry& first = index.entries().front();
    const StreamTime at = TruncateToMilliseconds(EntryTime(first));
    if (at <= t) {
      // Due already (the first of a burst that came late): shown now.
      Present(view, layout, index, data, speed, withSound, kFrameShow);
      continue;
    }
    view.PushFrame(channel, data.videoBytes(), data.videoLength(), IsH265Type(first.type), first.seconds,
                   first.microseconds / 1000, use, FrameSerial());
    PushedAhead& ahead = times.emplace_back();
    ahead.at = at;
    if (withSound) ahead.sound.assign(data.audioBytes(), data.audioBytes() + data.audioLength());
    pushed = true;
  }
  if (pushed) anyAhead_ = true;
  if (!pushed && times.empty()) NoteGapWhilePlaying(view, index, t);
  return true;
}

void CDisplayCtrlThread::ShowPicturesDueBy(IPlayerViewPort& view, StreamTime t) {
  if (!anyAhead_) return;
  bool due = false;
  bool left = false;
  for (size_t channel = 0; channel < aheadTimes_.size(); ++channel) {
    std::vector<PushedAhead>& times = aheadTimes_[channel];
    size_t n = 0;
    while (n < times.size() && !(t < times[n].at)) ++n;
    if (n > 0) {
      RememberShownTime(static_cast<int>(channel), times[n - 1].at);
      ShowNoRecording(view, static_cast<int>(channel), false);
      for (size_t i = 0; i < n; ++i) PushSound(view, static_cast<int>(channel), times[i].sound.data(), times[i].sound.size());
      times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n));
      due = true;
    }
    left = left || !times.empty();
  }
  anyAhead_ = left;
  if (due) {
    const StreamTime at = TruncateToMilliseconds(t);
    view.ShowPicturesDue(at.seconds, at.microseconds / 1000);
  }
}

void CDisplayCtrlThread::DropPicturesAhead(IPlayerViewPort& view) {
  if (!anyAhead_) return;
  for (auto& times : aheadTimes_) times.clear();
  anyAhead_ = false;
  ++aheadEpoch_;
  view.DropPicturesAhead(aheadEpoch_);
}

void CDisplayCtrlThread::NoteNextDue(const CIndexFile& index, StreamTime t, int speed, int64_t leadUs) {
  // NextRange presents a positioned cursor's picture once the clock has
  // reached it: forward at or after its time, backward at or before it.
  const bool backward = speed <= 0;
  if (backward ? index.reverseSpent() : index.forwardSpent()) return;  // nothing more this way
  const size_t cursor = backward ? index.reverseCursor() : index.forwardCursor();
  if (speed == 0 || cursor >= index.VideoCount()) {
    nextDueUnknown_ = true;
    return;
  }
  const StreamTime at = leadUs > 0 ? AdvanceClockBy(index.TimeAt(cursor), -leadUs / 1000) : index.TimeAt(cursor);
  // Due already (a group that cannot be read yet, a lookup that waits for a
  // group start): looked at again on every step, as before.
  if (backward ? !(at < t) : !(at > t)) {
    nextDueUnknown_ = true;
    return;
  }
  if (!nextDueKnown_ || (backward ? nextDue_ < at : at < nextDue_)) nextDue_ = at;
  nextDueKnown_ = true;
}

// A seek shows the group that holds t. A resync at a speed that reads every
// picture then decodes the group's pictures up to the last one at or before
// t, showing only that one; at a speed of key pictures only, and for a
// scrub (repeated every step), the key picture is enough. Paused, nothing
// follows the picture shown, so the decoder is drained behind it.
void CDisplayCtrlThread::SeekChannel(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index,
                                     CDataFile* data, StreamTime t, int speed, int visible, bool shown) {
  const bool backward = reverse_ && speed != 0;
  // The seek shows the group of the picture that stands for t; when it is
  // the first picture after t, the way to it ends there.
  const size_t standing = StandingPicture(index, t);
  FrameRange group;
  if (standing < index.VideoCount()) {
    if (t < index.TimeAt(standing)) t = index.TimeAt(standing);
    group = index.SeekRange(t, backward);
  } else {
    ParkCursorsInGap(index, t, backward);
  }
  if (!group.IsNone() && !backward && seekMode_ == SeekMode::kResync && !GroupHasKeyPictureBytes(index, group)) {
    // A key picture without bytes: nothing of its group can be decoded, so
    // the last picture that can be shown at or before t ends the group
    // before it.
    const size_t start = index.GroupStartFor(t);
    if (start > 0 && start < index.VideoCount() && index.TimeAt(start - 1) < index.TimeAt(start)) {
      const StreamTime before = index.TimeAt(start - 1);
      const FrameRange earlier = index.SeekRange(before, false);
      if (!earlier.IsNone()) {
        group = earlier;
        t = before;
      }
    }
  }
  const int channel = static_cast<int>(index.channel());
  if (group.IsNone()) {
    if (shown && seekMode_ != SeekMode::kNone) {
      ForgetShownTime(channel);
      // The pane's picture is of another time: it says so until a picture
      // is due again.
      ShowNoRecording(view, channel, true);
    }
    return;
  }
  // Sound comes from normal steps only: a scrub repeats itself every step,
  // and a seek is not heard (the sound behind the picture it shows, up to
  // the next picture, is skipped; from there the next normal step plays
  // on). After a drain, playing on starts with a resync (OnStart), which
  // hands the decoder its group again.
  if (!shown || !data) return;
  const bool resync = seekMode_ == SeekMode::kResync;
  const bool everyPicture = speed == 0 || ReadsEveryPicture(speed, visible);
  const bool catchUp = resync && !backward && everyPicture;
  const FrameUse last = speed == 0 ? kFrameDrain : kFrameShow;
  if (!catchUp) {
    PresentRange(view, layout, index, *data, group, speed, last, false, false);
    return;
  }
  // Each picture goes out once the next one with bytes is known, so that the
  // last one that has bytes is the one shown (a picture of no bytes is
  // never pushed).
  HeldPicture held;
  if (!ReadHeld(index, *data, group, &held.next)) return;
  if (KeyPictureMayLead(held.next.bytes.data(), held.next.bytes.size(), held.next.h265)) {
    PushGroupBefore(view, channel, index, *data, index.GroupStartFor(t));
  }
  held.TakeNext();
  while (HasPictureDue(index, t)) {
    const FrameRange range = index.NextRange(t, 1, visible, false);
    if (range.IsNone()) break;
    if (!ReadHeld(index, *data, range, &held.next)) continue;
    PushHeld(view, channel, held, kFrameDecodeOnly);
    held.TakeNext();
  }
  if (speed != 0) {
    PushHeld(view, channel, held, last);
    return;
  }
  PushPausedTarget(view, channel, index, *data, visible, held);
}

size_t CDisplayCtrlThread::StandingPicture(const CIndexFile& index, StreamTime t) {
  constexpr int64_t kStandsForUs = 1000000;
  const auto micros = [](StreamTime v) { return int64_t{v.seconds} * 1000000 + v.microseconds; };
  const size_t count = index.VideoCount();
  const size_t after = index.UpperBound(t);
  if (after > 0 && micros(t) - micros(index.TimeAt(after - 1)) <= kStandsForUs) return after - 1;
  if (after < count && micros(index.TimeAt(after)) - micros(t) <= kStandsForUs) return after;
  return count;
}

void CDisplayCtrlThread::ParkCursorsInGap(CIndexFile& index, StreamTime t, bool backward) {
  // The index's own window reaches further than a second: when it still
  // finds a group, the cursor goes where the clock will reach a picture.
  if (index.SeekRange(t, backward).IsNone()) return;
  if (backward) {
    const size_t after = index.UpperBound(t);
    index.SetReverseCursor(after == 0 ? 0 : after - 1);
    return;
  }
  size_t p = index.LowerBound(t);
  while (p < index.VideoCount() && !IsSeekGopStartKind(index.KindAt(p))) ++p;
  index.SetForwardCursor(p);
}

void CDisplayCtrlThread::ShowNoRecording(IPlayerViewPort& view, int channel, bool on) {
  if (channel < 0 || channel >= kChannelCount) return;
  bool& shown = noRecordingShown_[static_cast<size_t>(channel)];
  if (shown == on) return;
  shown = on;
  view.ShowNoRecording(channel, on);
}

void CDisplayCtrlThread::NoteGapWhilePlaying(IPlayerViewPort& view, const CIndexFile& index, StreamTime t) {
  const int channel = static_cast<int>(index.channel());
  if (channel < 0 || channel >= kChannelCount || noRecordingShown_[static_cast<size_t>(channel)]) return;
  // Most steps show a picture of the last second: nothing to look up.
  const StreamTime last = ShownPictureTime(channel);
  const auto micros = [](StreamTime v) { return int64_t{v.seconds} * 1000000 + v.microseconds; };
  const int64_t age = micros(t) - micros(last);
  if (last != StreamTime{} && age <= 1000000 && age >= -1000000) return;
  if (StandingPicture(index, t) == index.VideoCount()) ShowNoRecording(view, channel, true);
}

// Paused, the target's picture on screen may be one the decoder has not
// brought out yet when its stream has B pictures: a few pictures of the
// same group behind the target go with it, decoded only as far as needed.
void CDisplayCtrlThread::PushPausedTarget(IPlayerViewPort& view, int channel, CIndexFile& index, CDataFile& data,
                                          int visible, HeldPicture& held) {
  bool pushedTarget = false;
  for (int n = 0; n < kSeekLookAheadPictures; ++n) {
    const size_t cursor = index.forwardCursor();
    if (index.forwardSpent() || cursor >= index.VideoCount() || IsGopStartKind(index.KindAt(cursor))) break;
    const FrameRange range = index.NextRange(index.TimeAt(cursor), 1, visible, false);
    if (range.IsNone()) break;
    if (!ReadHeld(index, data, range, &held.next)) continue;
    PushHeld(view, channel, held, pushedTarget ? kFrameLookAhead : kFrameTarget);
    pushedTarget = true;
    held.TakeNext();
  }
  PushHeld(view, channel, held, pushedTarget ? kFrameLastLookAhead : kFrameDrain);
}

// An open group's leading pictures come first on screen and refer to the
// group before it: decoded from its own key picture they would be dropped,
// and the group's n-th time would no longer belong to its n-th picture out.
// The group before goes to the decoder first, decode-only, so that every
// picture of the group comes out.
void CDisplayCtrlThread::PushGroupBefore(IPlayerViewPort& view, int channel, CIndexFile& index, CDataFile& data,
                                         size_t groupStart) {
  if (groupStart == 0 || groupStart >= index.VideoCount()) return;
  size_t p = groupStart - 1;
  while (p > 0 && !IsSeekGopStartKind(index.KindAt(p))) --p;
  if (!IsSeekGopStartKind(index.KindAt(p))) return;  // no group before it: nothing to refer to
  HeldBytes picture;
  while (p < groupStart) {
    size_t next = p + 1;
    if (IsGopStartKind(index.KindAt(p))) {
      // The parameter sets go with their key picture.
      while (next < groupStart && !IsKeyPictureKind(index.KindAt(next - 1))) ++next;
    }
    const FrameRange range{index.EntryNumberAt(p), index.EntryNumberAt(next)};
    if (ReadHeld(index, data, range, &picture)) PushHeld(view, channel, picture, kFrameDecodeOnly);
    p = next;
  }
}

bool CDisplayCtrlThread::ReadHeld(CIndexFile& index, CDataFile& data, FrameRange range, HeldBytes* out) {
  if (!index.ReadEntries(range) || index.entries().empty() || !data.ReadFrames(index.entries(), false) ||
      data.videoLength() == 0) {
    return false;
  }
  const FrameIndexEntry& first = index.entries().front();
  out->bytes.assign(data.videoBytes(), data.videoBytes() + data.videoLength());
  out->h265 = IsH265Type(first.type);
  out->time = TruncateToMilliseconds(EntryTime(first));
  return true;
}

bool CDisplayCtrlThread::GroupHasKeyPictureBytes(CIndexFile& index, FrameRange group) {
  if (!index.ReadEntries(group)) return true;  // unreadable: the seek says so as before
  for (const FrameIndexEntry& e : index.entries()) {
    if (IsKeyPictureKind(KindBits(e.type)) && e.size > 0) return true;
  }
  return false;
}

void CDisplayCtrlThread::PushHeld(IPlayerViewPort& view, int channel, const HeldBytes& held, FrameUse use) {
  view.PushFrame(channel, held.bytes.data(), static_cast<uint32_t>(held.bytes.size()), held.h265, held.time.seconds,
                 held.time.microseconds / 1000, use, FrameSerial());
  // The picture shown is the target's: look-ahead frames only help decode it.
  if (use.role != FrameRole::kDecodeOnly && use.role != FrameRole::kLookAhead) {
    RememberShownTime(channel, held.time);
    ShowNoRecording(view, channel, false);
  }
}

bool CDisplayCtrlThread::HasPictureDue(const CIndexFile& index, StreamTime t) {
  const size_t cursor = index.forwardCursor();
  return !index.forwardSpent() && cursor < index.VideoCount() && index.TimeAt(cursor) <= t;
}

bool CDisplayCtrlThread::PresentRange(IPlayerViewPort& view, const ViewLayout& layout, CIndexFile& index,
                                      CDataFile& data, FrameRange range, int speed, FrameUse use,
                                      bool audioOnly, bool withSound) {
  if (!index.ReadEntries(range) || index.entries().empty()) return false;
  if (!data.ReadFrames(index.entries(), audioOnly)) return false;
  Present(view, layout, index, data, speed, withSound, use);
  return true;
}

void CDisplayCtrlThread::Present(IPlayerViewPort& view, const ViewLayout& layout,
                                 const CIndexFile& index, const CDataFile& data, int speed,
                                 bool withSound, FrameUse use) {
  const int channel = static_cast<int>(index.channel());
  if (data.videoLength() > 0) {
    const FrameIndexEntry& first = index.entries().front();
    view.PushFrame(channel, data.videoBytes(), data.videoLength(), IsH265Type(first.type),
                   first.seconds, first.microseconds / 1000, use, FrameSerial());
    if (use.role != FrameRole::kDecodeOnly) {
      RememberShownTime(channel, TruncateToMilliseconds(EntryTime(first)));
      ShowNoRecording(view, channel, false);
    }
  }
  const uint32_t n = data.audioLength();
  if (!withSound || n == 0 || speed != 1 || channel != layout.selectedChannel) return;
  PushSound(view, channel, data.audioBytes(), n);
}

void CDisplayCtrlThread::PushSound(IPlayerViewPort& view, int channel, const uint8_t* bytes, size_t n) {
  size_t offset = 0;
  for (; offset + kAudioPiece <= n; offset += kAudioPiece) view.PushAudio(channel, bytes + offset, kAudioPiece);
  if (offset < n) view.PushAudio(channel, bytes + offset, static_cast<uint32_t>(n - offset));
}

void CDisplayCtrlThread::SetChannelTitles(IPlayerViewPort& view) {
  const int count = std::min(indexManager_->count(), kChannelCount);
  for (int i = 0; i < count; ++i) {
    const auto index = indexManager_->FileAt(i);
    if (!index) continue;
    char title[16];
    std::snprintf(title, sizeof title, "CH-%u", index->channel() + 1);
    view.SetChannelTitle(static_cast<int>(index->channel()), title);
  }
}

}  // namespace korvo
