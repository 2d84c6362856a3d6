// IPlayerViewPort: what the playback engine needs of the player view.
//
// The view lives above the engine; the engine holds it as a
// std::weak_ptr<IPlayerViewPort>, takes a strong reference for each use and
// does nothing once the view is gone. The real view implements this on top
// of its renderer; tests implement it with a recording fake.
//
// Numbers: a slot is one of the renderer's 36 display and decode positions
// (0..35); a channel is a camera number (0-based; the engine uses 0..31);
// panes are filled with slots in display order. The engine attaches channel
// i to slot i, so its slot numbers and channel numbers coincide.
//
// Threads: every operation may be called from the engine's command thread
// and from its work thread (never both at once for the layout calls, which
// the engine makes under its own locks). The calls of a playback step
// (PushFrame, PushAudio, SetVolume, SelectedChannel, PaneCount, PaneOrder)
// come about once a millisecond and must return quickly: copy or drop,
// never wait for the UI thread.
//
// Results follow the view's convention: 0 for success, -1 when the
// renderer does not exist or a number is out of range.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/channel_limits.h"

namespace korvo {

using SlotOrder = std::array<int, kViewSlotCount>;

// What the decoder does with a pushed picture. A seek decodes its group
// from the key picture up to the picture at the target and shows only that
// one. Paused, the picture shown is the group's n-th in display order for
// the group's n-th frame in decoding order (the recorder times its frames
// in decoding order, so the n-th time belongs to the n-th picture on
// screen). With B pictures that picture may need a few frames after the
// target: those follow as look-ahead frames, decoded only as far as it
// needs; the run's last frame ends the run, and nothing follows it, so the
// decoder lets out every picture it holds back.
enum class FrameRole : uint8_t {
  kShow = 0,        // decode and show
  kDecodeOnly = 1,  // decode (later pictures refer to it), do not show
  kTarget = 2,      // a paused seek's target: decode, show it once it is out
  kLookAhead = 3,   // behind a target: decoded while the target is not out yet, never shown
};

// What the decoder does with a frame: its role, and whether it ends a
// paused seek's run (the decoder is drained after it and the target shown).
struct FrameUse {
  FrameRole role = FrameRole::kShow;
  bool endsRun = false;
  // Pushed ahead of its time: its picture waits in the pane's slot until
  // the view is told that its time has come (ShowPicturesDue), so that a
  // decoder can take the pictures of several ticks at one wake-up.
  bool untilDue = false;
  // Which pictures ahead it belongs to: DropPicturesAhead starts the next
  // number, and a picture of an earlier one is never shown (counts up,
  // wraps around).
  uint8_t aheadEpoch = 0;
  friend constexpr bool operator==(FrameUse, FrameUse) = default;
};

constexpr FrameUse kFrameShow{FrameRole::kShow, false};
constexpr FrameUse kFrameDecodeOnly{FrameRole::kDecodeOnly, false};
// A paused target with look-ahead frames behind it, and one without.
constexpr FrameUse kFrameTarget{FrameRole::kTarget, false};
constexpr FrameUse kFrameDrain{FrameRole::kTarget, true};
constexpr FrameUse kFrameLookAhead{FrameRole::kLookAhead, false};
constexpr FrameUse kFrameLastLookAhead{FrameRole::kLookAhead, true};
constexpr FrameUse kFrameShowAtItsTime{FrameRole::kShow, false, true};

// "show", "decode-only", "target", "look-ahead", with " (ends the run)".
inline std::string FrameUseName(FrameUse use) {
  static const char* const kNames[] = {"show", "decode-only", "target", "look-ahead"};
  const auto k = static_cast<unsigned>(use.role);
  return std::string(k < 4 ? kNames[k] : "unknown") + (use.endsRun ? " (ends the run)" : "") +
         (use.untilDue ? " (held to its time)" : "");
}

// True when seek serial `a` was taken before `b`: serials count up and
// wrap around in 32 bits, so the newer one is at most half the range ahead.
constexpr bool IsOlderSerial(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

class IPlayerViewPort {
 public:
  virtual ~IPlayerViewPort() = default;

  // --- Layout (engine command thread, on start and on pane commands) ---

  // assign = 1: slot shows `channel` (0..63), mirroring another slot that
  // already decodes it; assign != 1: the slot is freed. Clears the slot's
  // title and picture.
  virtual int AssignChannel(int slot, int channel, int assign) = 0;
  // Both order lists of the renderer take `order` (pane index -> slot);
  // -1 when a slot occurs twice, 0 and no change when an entry is outside
  // 0..35. The first displayed slot becomes display order[0].
  virtual int SetChannelOrder(const SlotOrder& order) = 0;
  // Both order lists back to the identity; then a full redraw.
  virtual int ResetDisplayOrder() = 0;
  // Number of slots the layouts rotate over (the renderer's channel count;
  // a layout of more panes than this fails). The engine sets 36 on start.
  virtual int SetChannelCount(int count) = 0;
  // Selects `slot` (its pane gets the selection frame and its channel is
  // heard); a full redraw when the selection changed.
  virtual int SelectSlot(int slot) = 0;
  // Shows `count` panes (1, 4, 9, 10, 16, 36) with the display order
  // rotated to start at `slot` (at 0 when count equals the channel count).
  // Returns 1 on success, -1 when the layout cannot be applied.
  virtual int SetSplit(int count, int slot) = 0;
  // The title drawn on `slot`'s pane ("CH-%d"); cut to 40 characters.
  virtual int SetChannelTitle(int slot, const std::string& title) = 0;
  // Requests a full redraw (backgrounds, logos, frames) from the renderer.
  virtual void Redraw() = 0;
  // Invalidates the view's window (a repaint of what is on screen).
  virtual void Invalidate() = 0;

  // --- Playback step (engine work thread) ---

  // One coded picture (or a GopStart batch: parameter sets and key
  // picture) for `channel`'s decoder input queue. `bytes` is valid only
  // during the call. `h265` is bit 14 of the first entry's type word;
  // seconds and milliseconds are the recorder time of the first entry;
  // `use` says what the decoder does with it. `seekSerial` is the serial
  // of the seek request the engine carried out last (its low 32 bits):
  // once a frame of a newer serial is queued for the channel, the frames
  // of older ones still queued are never decoded, and the pictures they
  // left in the decoder are never shown. -1 when the queue cannot take it.
  virtual int PushFrame(int channel, const uint8_t* bytes, uint32_t length, bool h265,
                        uint32_t seconds, uint32_t milliseconds, FrameUse use, uint32_t seekSerial) = 0;
  // A piece of at most 320 bytes of µ-law sound for `channel`, in order;
  // heard only when the selected slot shows that channel. `bytes` is valid
  // only during the call.
  virtual void PushAudio(int channel, const uint8_t* bytes, uint32_t length) = 0;
  // Output volume 0..15 for all channels (0 mutes, 15 is full scale).
  virtual void SetVolume(int level) = 0;
  // on: the panes that show `channel` say "No recording" over their last
  // picture, dimmed: no picture stands for the clock's time (a gap, before
  // or after its recording), and the older one must not pass for it. off:
  // a picture is due again. AssignChannel turns it off.
  virtual void ShowNoRecording(int channel, bool on) = 0;
  // The clock has reached this recorder time: pictures of frames pushed
  // ahead of their time (FrameUse::untilDue) at or before it are shown.
  // A view that shows no pictures ignores it.
  virtual void ShowPicturesDue(uint32_t /*seconds*/, uint32_t /*milliseconds*/) {}
  // Pictures of frames pushed ahead of their time and not yet shown are
  // never shown: the clock goes elsewhere (a step, a seek, backwards).
  // `epoch` is the number frames pushed ahead from now on carry.
  virtual void DropPicturesAhead(uint8_t /*epoch*/) {}
  // How many pictures of `channel` may wait in its panes' slot at once;
  // below two its frames go at their time. A view that shows no pictures
  // has room for none.
  virtual int PicturesAheadRoom(int /*channel*/) { return 0; }

  // Channel shown by the selected slot, or -1 when the view has no layout
  // or the selected slot shows none.
  virtual int SelectedChannel() = 0;
  // Panes of the current layout, or 0 when the view has no layout (no
  // renderer).
  virtual int PaneCount() = 0;
  // Display order: pane index -> slot, all 36 entries.
  virtual SlotOrder PaneOrder() = 0;
};

}  // namespace korvo
