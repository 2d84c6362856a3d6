/*
 * Runs one render thread that creates the display device and composes the panes, and forwards most
 * other calls to the slot tables and the compositor. Decode workers store pictures in the slot
 * tables and file a pass request; layout changes file one too, and the render thread takes the
 * requests in a loop. The compositor reads the same slot tables through a pointer given at
 * construction. The render lock covers device creation, detaching the view and the staging
 * picture, while the client size has a small lock of its own. At the end the workers must stop
 * first, then the render thread, then the device goes.
 */
#include "display/video_renderer.h"

#include <algorithm>
#include <chrono>

#include "codec/decode_worker.h"
#include "codec/picture_converter.h"
#include "display/on_screen_text.h"
#include "display/pane_layout.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

constexpr uint32_t kCreateRetryMs = 1000;

// Steady clock, so setting the system time neither cuts short nor prolongs what is timed with it.
// The value means something only against other readings of the same clock.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// --- Construction and the render thread.

VideoRenderer::VideoRenderer(PresentCallback present, CDecoderInputQueueSet* decodeSource)
    : compositor_(present, &slots_) {
  // Set before the render thread starts: its CreateDevice() reads the flag, and starting the
  // thread makes this write visible to it, so relaxed order is enough.
  hasView_.store(static_cast<bool>(present), std::memory_order_relaxed);
  renderThread_ = std::thread([this] { RenderThreadMain(); });
  AttachDecodeSource(decodeSource);
}

VideoRenderer::~VideoRenderer() {
  // Workers call into the renderer (StorePicture): they go first.
  AttachDecodeSource(nullptr);
  // Has to precede the join: the loop in RenderThreadMain() ends only when Take() returns false or
  // WaitForStop() returns true, so without the stop the join would never return.
  requests_.Stop();
  if (renderThread_.joinable()) renderThread_.join();
  // Done after the join, when no pass can still be drawing on the device.
  compositor_.ReleaseDevice();
}

// The old workers are gone before new ones are made, so two sets never store pictures at once. A
// null source just detaches. The pointer is changed without a lock, so this must not overlap with
// IsDecodeWorkerRunning() on another thread.
void VideoRenderer::AttachDecodeSource(CDecoderInputQueueSet* source) {
  decodeWorkers_.reset();  // stops every worker of the previous source
  if (!source) return;
  decodeWorkers_ = std::make_unique<CDecodeWorkers>(this, source);
  decodeWorkers_->StartAll();
}

bool VideoRenderer::IsDecodeWorkerRunning(int slot) const {
  return decodeWorkers_ && decodeWorkers_->IsRunning(slot);
}

void VideoRenderer::RenderThreadMain() {
  NameCallingThread("korvo-render");
  PassRequests::Kind kind = PassRequests::kCreate;
  uint64_t upTo = 0;
  while (requests_.Take(&kind, &upTo)) {
    if (kind == PassRequests::kCreate) {
      if (!CreateDevice()) {
        // Left pending, so it is retried every second until it works, ahead
        // of every pass; a stop ends the wait early.
        if (requests_.WaitForStop(kCreateRetryMs)) return;
        continue;
      }
    } else {
      // The client size is read anew for each pass, so a resize needs no message of its own to the
      // render thread; the next pass picks it up.
      compositor_.RenderPass(kind == PassRequests::kFull, ClientSize());
    }
    // A failed create skips this line, which is what keeps its request pending. `upTo` goes back
    // just as Take() gave it.
    requests_.Complete(kind, upTo);
    // A slot with more than one picture due (its decoder came late) shows
    // the next once the last one is composed.
    if (kind != PassRequests::kCreate) PresentEach(slots_.ShowNextDuePictures());
  }
}

void VideoRenderer::RequestCreateDevice() { requests_.Request(PassRequests::kCreate); }
void VideoRenderer::Redraw() { requests_.Request(PassRequests::kFull); }
void VideoRenderer::Present() { requests_.Request(PassRequests::kPresent); }

bool VideoRenderer::WaitForPendingPasses(uint32_t timeoutMs) { return requests_.WaitForCompletion(timeoutMs); }

// Holds the render lock throughout, so DetachView() cannot take the view away between the check
// and the creation. The old device is released first, even when no new one follows. False makes
// the render thread wait and try again; true without a view lets the request complete.
bool VideoRenderer::CreateDevice() {
  CSingleLock lock(RenderLock());
  compositor_.ReleaseDevice();
  // Without a view there is nothing to create and nothing to retry.
  if (!HasView()) return true;
  const PixelSize client = ClientSize();
  if (!compositor_.CreateDevice(client.width, client.height, GetDevicePixelRatio())) return false;
  // Only files a request: the full pass runs from the render loop after this function has returned
  // and let go of the lock.
  Redraw();
  return true;
}

// --- The view.

void VideoRenderer::SetClientSize(int width, int height, double devicePixelRatio) {
  // One lock for all three values, so a reader never gets the width of one call with the height of
  // another. Negative sizes become 0. A ratio of 1.25 is kept; 0.05 lies below 1/16 and becomes 1,
  // as does NaN, which fails both comparisons.
  std::lock_guard<std::mutex> guard(clientLock_);
  clientWidth_ = std::max(width, 0);
  clientHeight_ = std::max(height, 0);
  // A ratio the device cannot be made at is taken as 1.
  clientRatio_ = devicePixelRatio >= 1.0 / 16 && devicePixelRatio <= 16 ? devicePixelRatio : 1.0;
}

double VideoRenderer::GetDevicePixelRatio() const {
  std::lock_guard<std::mutex> guard(clientLock_);
  return clientRatio_;
}

// Takes width and height under one lock. GetClientWidth() and GetClientHeight() lock separately,
// so code that needs a matching pair calls this.
PixelSize VideoRenderer::ClientSize() const {
  std::lock_guard<std::mutex> guard(clientLock_);
  return {clientWidth_, clientHeight_};
}

int VideoRenderer::GetClientWidth() const { return ClientSize().width; }
int VideoRenderer::GetClientHeight() const { return ClientSize().height; }

// The present callback runs inside the render lock, so once this returns no callback is under way.
// The caller must not hold a lock the callback takes, such as the view's frameLock_, or the two
// threads could block each other.
void VideoRenderer::DetachView() {
  CSingleLock lock(RenderLock());
  hasView_.store(false, std::memory_order_relaxed);
  compositor_.DetachPresent();
}

bool VideoRenderer::HasView() const { return hasView_.load(std::memory_order_relaxed); }

// --- Layout.

int VideoRenderer::SetSplit(int count, int slot) {
  // The view is checked first, so without one the slot tables stay as they are. A refused split
  // also gives -1 and files no pass.
  if (!HasView() || !slots_.ApplySplit(count, slot)) return -1;
#ifdef KORVO_SOAK_LEAK
  // Test-only build (bench/soak): a picture lost per layout change, the leak the soak must catch.
  (void)CopyPicture(slots_.FirstDisplayedSlot(), new PictureBuffer);
#endif
  Redraw();
  return 1;
}

void VideoRenderer::ResetDisplayOrder() {
  slots_.ResetDisplayOrder();
  Redraw();
}

PixelRect VideoRenderer::GetPaneRect(int width, int height, int pane, int count) {
  // The qualified name reaches the free function; a plain GetPaneRect would find this member again
  // and recurse without end.
  return korvo::GetPaneRect(width, height, pane, count);
}

// Works on a copy of the table, so the pane count and the order belong together. Returns the slot
// shown, not the pane's position: with displayOrder[1] at 7, a point in pane 1 gives 7. A point in
// no pane gives -1.
int VideoRenderer::HitTestPane(int x, int y) const {
  const PixelSize client = ClientSize();
  const SlotTable table = slots_.Snapshot();
  const int count = table.splitCount;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (korvo::GetPaneRect(client.width, client.height, pane, count).Contains(x, y)) return table.displayOrder[pane];
  }
  return -1;
}

int VideoRenderer::GetSplitCount() const { return slots_.SplitCount(); }
int VideoRenderer::GetLastSplitCount() const { return slots_.LastSplitCount(); }
int VideoRenderer::GetFirstDisplayedSlot() const { return slots_.FirstDisplayedSlot(); }
// The plain setters here change the tables and request no pass, so a caller can make several
// changes and then call Redraw() once.
void VideoRenderer::SetFirstDisplayedSlot(int slot) { slots_.SetFirstDisplayedSlot(slot); }
int VideoRenderer::GetSelectedSlot() const { return slots_.SelectedSlot(); }
void VideoRenderer::SetSelectedSlot(int slot) { slots_.SetSelectedSlot(slot); }
int VideoRenderer::GetChannelCount() const { return slots_.ChannelCount(); }
void VideoRenderer::SetChannelCount(int count) { slots_.SetChannelCount(count); }
int VideoRenderer::GetChannelOrder(int index) const { return slots_.ChannelOrder(index); }
void VideoRenderer::SetChannelOrder(int index, int slot) { slots_.SetChannelOrder(index, slot); }
int VideoRenderer::GetDisplayOrder(int index) const { return slots_.DisplayOrder(index); }
void VideoRenderer::SetDisplayOrder(int index, int slot) { slots_.SetDisplayOrder(index, slot); }

// --- Slot tables.

SlotAssignment VideoRenderer::GetSlotAssignment(int slot) const { return slots_.Assignment(slot); }
int VideoRenderer::SetSlotAssignment(int slot, const SlotAssignment& assignment) {
  return slots_.SetAssignment(slot, assignment);
}
int VideoRenderer::GetFramesPerKeyFrame(int slot) const { return slots_.FramesPerKeyFrame(slot); }
int VideoRenderer::SetFramesPerKeyFrame(int slot, int limit) { return slots_.SetFramesPerKeyFrame(slot, limit); }
int VideoRenderer::SetSlotTitle(int slot, const QString& text) { return slots_.SetTitle(slot, text); }
QString VideoRenderer::GetSlotTitle(int slot) const { return slots_.Title(slot); }
int VideoRenderer::ClearSlotInfo(int slot) { return slots_.ClearInfo(slot); }
PixelRect VideoRenderer::GetFullRect(int slot) const { return slots_.FullRect(slot); }
PixelRect VideoRenderer::GetZoomRect(int slot) const { return slots_.ZoomRect(slot); }
int VideoRenderer::SetZoomRect(int slot, const PixelRect& rect) { return slots_.SetZoomRect(slot, rect); }
void VideoRenderer::SetTitleSwitch(bool on) { slots_.SetTitleSwitch(on); }
void VideoRenderer::SetOpenHint(bool on) { slots_.SetOpenHint(on); }
bool VideoRenderer::OpenHint() const { return slots_.OpenHint(); }
bool VideoRenderer::GetTitleSwitch() const { return slots_.TitleSwitch(); }

// Returns 0 for every valid slot, whether or not a redraw was needed; only a true result from the
// table files a full pass.
int VideoRenderer::SetSlotNoRecording(int slot, bool on) {
  if (!IsViewSlot(slot)) return -1;
  if (slots_.SetNoRecording(slot, on)) Redraw();
  return 0;
}

bool VideoRenderer::SlotSaysNoRecording(int slot) const { return slots_.NoRecording(slot); }

// --- Zoom and mouse state.

int VideoRenderer::GetZoomLevel() const { return slots_.ZoomLevel(); }
void VideoRenderer::SetZoomLevel(int level) { slots_.SetZoomLevel(level); }
bool VideoRenderer::IsZoomActive() const { return slots_.ZoomActive(); }
void VideoRenderer::SetZoomActive(bool active) { slots_.SetZoomActive(active); }
void VideoRenderer::ShowNavigator(int ms) { slots_.ShowNavigator(ms, NowMs()); }
void VideoRenderer::SetRubberBand(const PixelRect& rect, bool active) { slots_.SetRubberBand(rect, active); }

// --- Pictures.

int VideoRenderer::StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                                int pitch) {
  if (slots_.StorePicture(slot, tag, width, height, bytesPerPixel, pixels, pitch) == 0) return 0;
  Present();
  return 1;
}

int VideoRenderer::HandOverPicture(int slot, int tag, const HandedPicture& handed, PixelBlock* pixels,
                                   const CKeptPicture& source) {
  // Three outcomes: 0 means not stored; kHeldAhead means kept for later, so no pass is requested
  // until ShowPicturesDue() brings it up; anything else is presented now. The caller gets 1 for
  // both kinds of success and cannot tell them apart.
  const int stored = slots_.HandOverPicture(slot, tag, handed, pixels, source);
  if (stored == 0) return 0;
  if (stored != PaneSlots::kHeldAhead) Present();
  return 1;
}

int VideoRenderer::PicturesAhead(int slot) { return slots_.PicturesAhead(slot); }

// The table returns how many pictures changed: 3 files three present requests, 0 files none.
void VideoRenderer::ShowPicturesDue(int64_t ms) { PresentEach(slots_.ShowPicturesDue(ms)); }

void VideoRenderer::DropPicturesAhead(uint8_t epoch) { slots_.DropPicturesAhead(epoch); }

void VideoRenderer::PresentEach(int changed) {
  // One request per picture: a tick's pictures then go out in one pass.
  for (int i = 0; i < changed; ++i) Present();
}

int VideoRenderer::CopyPicture(int slot, PictureBuffer* destination) { return slots_.CopyPicture(slot, destination); }
int VideoRenderer::ClearPicture(int slot) { return slots_.ClearPicture(slot); }

// Follows the slot's assignment: if slot 5 names slot 2 as its source, picture 2 is copied; a
// source outside the valid range falls back to slot 5 itself. The render lock is held while
// staging_ is written, so whoever reads it needs the same lock.
int VideoRenderer::CopyPictureToStaging(int slot) {
  if (!IsViewSlot(slot)) return 0;
  CSingleLock lock(RenderLock());
  const int source = slots_.Assignment(slot).sourceSlot;
  return CopyPicture(IsViewSlot(source) ? source : slot, &staging_);
}

// --- What the decode workers read.

PixelSize VideoRenderer::GetPaneSize(int slot) const { return compositor_.PaneSize(slot); }
bool VideoRenderer::IsSlotShown(int slot) const { return slots_.IsSlotShown(slot); }
void VideoRenderer::ResetSlotZoom(int slot, int width, int height) { slots_.ResetZoom(slot, width, height); }
void VideoRenderer::CountDecodedPicture() { decodedPictures_.fetch_add(1, std::memory_order_relaxed); }
// Reads and zeroes in one atomic step, so a picture counted by a worker meanwhile lands in this
// count or the next and is never lost. Each call takes the count away, so it suits a single
// reader.
int VideoRenderer::TakeDecodedPictureCount() { return decodedPictures_.exchange(0, std::memory_order_relaxed); }

// Keeps one report only: a second one before TakeTooLargePicture() replaces the first.
void VideoRenderer::ReportPictureTooLarge(int slot, int width, int height) {
  std::lock_guard<std::mutex> guard(tooLargeLock_);
  tooLarge_ = {slot, width, height};
}

VideoRenderer::TooLargePicture VideoRenderer::TakeTooLargePicture() {
  std::lock_guard<std::mutex> guard(tooLargeLock_);
  const TooLargePicture taken = tooLarge_;
  tooLarge_ = {};
  return taken;
}

OutputPixelFormat VideoRenderer::GetOutputFormat() const {
  // The back buffer is BGRA of 32 bits, for the whole of the renderer's life.
  return {kDevicePixelBytes * 8, kCspBgra};
}

// --- Text on picture surfaces.

int VideoRenderer::DrawChannelLabels(QImage* surface) const { return compositor_.DrawChannelLabels(surface); }

int VideoRenderer::DrawTimeStamp(QImage* surface, int64_t seconds, int kind, int dateFormat) {
  return DrawTimeStampOn(surface, seconds, kind, dateFormat);
}

// --- Device state.

bool VideoRenderer::HasDevice() const { return compositor_.HasDevice(); }
// The device's own size, not the one last given to SetClientSize(), which merely stores its values
// for the render thread.
int VideoRenderer::GetCompositionWidth() const { return compositor_.DeviceSize().width; }
int VideoRenderer::GetCompositionHeight() const { return compositor_.DeviceSize().height; }
double VideoRenderer::GetCompositionRatio() const { return compositor_.DeviceRatio(); }
QImage VideoRenderer::GetBackBuffer() const { return compositor_.BackBuffer(); }
uint64_t VideoRenderer::GetPresentGeneration() const { return compositor_.PresentGeneration(); }
uint64_t VideoRenderer::PresentedPictureCount(int slot) { return slots_.PresentedPictureCount(slot); }

}  // namespace korvo
