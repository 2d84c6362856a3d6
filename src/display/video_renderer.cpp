#include "display/video_renderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "codec/decode_worker.h"
#include "codec/picture_converter.h"
#include "display/logo.h"
#include "display/on_screen_text.h"
#include "display/pane_layout.h"
#include "display/soft_surface.h"
#include "platform/thread_priority.h"

namespace korvo {

namespace {

constexpr uint32_t kBackgroundGrey = OpaqueRgb(110, 110, 110);
constexpr uint32_t kSelectedRed = OpaqueRgb(255, 0, 0);
constexpr uint32_t kOpaqueBlack = OpaqueRgb(0, 0, 0);
constexpr QRgb kOutlineColour = 0xFFED1C24u;  // RGB(237, 28, 36)
constexpr QRgb kSelectedTitle = 0xFFFFFF00u;
constexpr QRgb kOtherTitle = 0xFFFFFFFFu;
// Every pane keeps this many pixels of its background as a frame.
constexpr int kPaneFrame = 2;
constexpr int kTitleOffset = 6;
// The "No recording" cue: white like the titles, over the pane's picture
// at half its brightness.
constexpr QRgb kNoRecordingText = 0xFFFFFFFFu;
const QColor kHalfShade(0, 0, 0, 128);
constexpr int kDefaultFramesPerKeyFrame = 30;
constexpr int kMaxFramesPerKeyFrame = 30;
constexpr uint32_t kCreateRetryMs = 1000;
// Bytes per pixel of the only surface format the software device has.
constexpr int kDevicePixelBytes = 4;
// A pass that moves more picture bytes than this (about a millisecond's
// worth for one core) shares them out to the helpers; smaller ones are not
// worth waking them for.
constexpr int64_t kParallelPassBytes = 4 << 20;
// Beyond about four cores the memory bus, not the cores, sets the pace.
constexpr int kMaxPassHelpers = 3;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SurfaceView ViewOf(QImage* image) {
  // bits() on an image nobody else holds does not copy.
  return {reinterpret_cast<uint32_t*>(image->bits()), image->width(), image->height(),
          static_cast<int>(image->bytesPerLine() / 4)};
}

ConstSurfaceView ConstViewOf(const QImage& image) {
  return {reinterpret_cast<const uint32_t*>(image.constBits()), image.width(), image.height(),
          static_cast<int>(image.bytesPerLine() / 4)};
}

ConstSurfaceView ConstViewOf(const PictureBuffer& picture) {
  return {reinterpret_cast<const uint32_t*>(picture.Pixels()), picture.width, picture.height, picture.width};
}

// The part of `rect` inside a width x height picture.
PixelRect ClampToPicture(const PixelRect& rect, int width, int height) {
  return {std::clamp(rect.left, 0, width), std::clamp(rect.top, 0, height), std::clamp(rect.right, 0, width),
          std::clamp(rect.bottom, 0, height)};
}

// Rows [first, last) of band `band` out of `bands` over `height` rows.
void BandRows(int band, int bands, int height, int* first, int* last) {
  *first = static_cast<int>(static_cast<int64_t>(height) * band / bands);
  *last = static_cast<int>(static_cast<int64_t>(height) * (band + 1) / bands);
}

}  // namespace

int VideoRenderer::PassHelperCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 0, kMaxPassHelpers);
}

int OutlinePenWidth(int clientWidth, int clientHeight, int compositionWidth, int compositionHeight) {
  if (clientWidth >= 0.9 * compositionWidth && clientHeight >= 0.9 * compositionHeight) return 2;
  const auto between = [](int client, int composition, int divisor) {
    return client < composition && client > composition / divisor;
  };
  const int tiers[][2] = {{2, 4}, {3, 5}, {4, 6}};
  for (const auto& tier : tiers) {
    if (between(clientWidth, compositionWidth, tier[0]) || between(clientHeight, compositionHeight, tier[0]))
      return tier[1];
  }
  return 7;
}

PixelRect VideoRenderer::AtomicRect::Load() const {
  return {left.load(std::memory_order_relaxed), top.load(std::memory_order_relaxed),
          right.load(std::memory_order_relaxed), bottom.load(std::memory_order_relaxed)};
}

void VideoRenderer::AtomicRect::Store(const PixelRect& rect) {
  left.store(rect.left, std::memory_order_relaxed);
  top.store(rect.top, std::memory_order_relaxed);
  right.store(rect.right, std::memory_order_relaxed);
  bottom.store(rect.bottom, std::memory_order_relaxed);
}

// --- Construction and the render thread.

VideoRenderer::VideoRenderer(PresentCallback present, CDecoderInputQueueSet* decodeSource)
    : present_(std::move(present)) {
  for (int slot = 0; slot < kViewSlotCount; ++slot) {
    assignment_[slot].sourceSlot.store(slot);
    framesPerKeyFrame_[slot].store(kDefaultFramesPerKeyFrame);
    channelOrder_[slot].store(slot);
    displayOrder_[slot].store(slot);
  }
  hasView_.store(static_cast<bool>(present_));
  // Font families are resolved here, on the creating (GUI) thread, so the
  // render thread only builds fonts of known families.
  labelFont_ = MakeLabelFont();
  titleFont_ = MakeTitleFont();
  GetLogoImage();
  renderThread_ = std::thread([this] { RenderThreadMain(); });
  AttachDecodeSource(decodeSource);
}

VideoRenderer::~VideoRenderer() {
  // Workers call into the renderer (StorePicture): they go first.
  AttachDecodeSource(nullptr);
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    stopping_ = true;
  }
  requestCond_.notify_all();
  if (renderThread_.joinable()) renderThread_.join();
  CSingleLock lock(renderLock_);
  ReleaseDevice();
}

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
  RequestKind kind = kCreateRequest;
  uint64_t upTo = 0;
  while (TakeRequest(&kind, &upTo)) {
    if (kind == kCreateRequest) {
      if (!CreateDevice()) {
        // Left pending, so it is retried every second until it works, ahead
        // of every pass; a stop ends the wait early.
        std::unique_lock<std::mutex> guard(requestLock_);
        if (requestCond_.wait_for(guard, std::chrono::milliseconds(kCreateRetryMs), [&] { return stopping_; })) {
          return;
        }
        continue;
      }
    } else {
      RenderPass(kind == kFullRequest);
    }
    CompleteRequest(kind, upTo);
  }
}

bool VideoRenderer::TakeRequest(RequestKind* kind, uint64_t* upTo) {
  std::unique_lock<std::mutex> guard(requestLock_);
  for (;;) {
    if (stopping_) return false;
    for (int k = 0; k < kRequestKinds; ++k) {
      if (requested_[k] > completed_[k]) {
        *kind = static_cast<RequestKind>(k);
        *upTo = requested_[k];
        return true;
      }
    }
    requestCond_.wait(guard);
  }
}

void VideoRenderer::Request(RequestKind kind) {
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    ++requested_[kind];
  }
  requestCond_.notify_all();
}

void VideoRenderer::CompleteRequest(RequestKind kind, uint64_t upTo) {
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    completed_[kind] = std::max(completed_[kind], upTo);
  }
  requestCond_.notify_all();
}

void VideoRenderer::RequestCreateDevice() { Request(kCreateRequest); }
void VideoRenderer::Redraw() { Request(kFullRequest); }
void VideoRenderer::Present() { Request(kPresentRequest); }

bool VideoRenderer::WaitForPendingPasses(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(requestLock_);
  const std::array<uint64_t, kRequestKinds> target = requested_;
  return requestCond_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
    for (int k = 0; k < kRequestKinds; ++k)
      if (completed_[k] < target[k]) return false;
    return true;
  });
}

// --- The software device.

bool VideoRenderer::CreateDevice() {
  CSingleLock lock(renderLock_);
  ReleaseDevice();
  // Without a view there is nothing to create and nothing to retry.
  if (!HasView()) return true;
  const int width = GetClientWidth();
  const int height = GetClientHeight();
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return false;

  QImage composition(width, height, QImage::Format_RGB32);
  QImage back(width, height, QImage::Format_RGB32);
  if (composition.isNull() || back.isNull() || GetLogoImage().isNull()) return false;
  composition.fill(kOpaqueBlack);
  back.fill(kOpaqueBlack);

  composition_ = std::move(composition);
  backBuffers_[0] = std::move(back);
  backBufferHolds_[0] = std::make_shared<std::atomic<int>>(0);
  backBufferRecords_.fill(BackBufferRecord{});
  lastBackBuffer_ = -1;
  titleFont_ = MakeTitleFont();
  // The software device has one surface format.
  compositionWidth_.store(width);
  compositionHeight_.store(height);
  hasDevice_.store(true);
  Redraw();
  return true;
}

void VideoRenderer::ReleaseDevice() {
  hasDevice_.store(false);
  composition_ = QImage();
  composed_.fill(PaneContent{});
  for (QImage& buffer : backBuffers_) buffer = QImage();
  backBufferRecords_.fill(BackBufferRecord{});
  lastBackBuffer_ = -1;
}

// --- Render passes.

void VideoRenderer::RenderPass(bool full) {
  CSingleLock lock(renderLock_);
  if (!hasDevice_.load() || composition_.isNull()) return;
  const int count = splitCount_.load();
  if (full || count != composedSplit_) {
    composed_.fill(PaneContent{});
    composedSplit_ = count;
    ++compositionEpoch_;
  }
  // Taken once here: bits() of a QImage is not for several threads at once.
  const SurfaceView composition = ViewOf(&composition_);
  if (full) DrawPaneBackgrounds(composition, count);
  DrawPanePictures(composition, count, full);

  // The record of the frame presented last, taken before the buffer it
  // belongs to may be chosen again.
  const bool presentedBefore = lastBackBuffer_ >= 0;
  const BackBufferRecord before = presentedBefore ? backBufferRecords_[lastBackBuffer_] : BackBufferRecord{};
  QImage* back = AcquireBackBuffer();
  if (!back) return;
  BackBufferRecord* record = &backBufferRecords_[lastBackBuffer_];
  UpdateBackBuffer(back, record, count);
  PublishFrame(back, ChangedRegion(presentedBefore ? &before : nullptr, *record, count));
}

// Most passes change one pane: the view then repaints that pane alone
// instead of pushing the whole frame to the screen again.
QRegion VideoRenderer::ChangedRegion(const BackBufferRecord* before, const BackBufferRecord& now, int count) const {
  const int width = composition_.width();
  const int height = composition_.height();
  const QRegion whole(0, 0, width, height);
  // Single view draws the navigator over the pane; a title outside its
  // pane reaches into others.
  if (!before || before->epoch == 0 || before->epoch != now.epoch || before->split != now.split || count == 1 ||
      !before->titlesInPanes || !now.titlesInPanes) {
    return whole;
  }
  QRegion changed;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (before->panes[pane] == now.panes[pane] && before->titles[pane] == now.titles[pane]) continue;
    const PixelRect r = korvo::GetPaneRect(width, height, pane, count);
    if (!r.IsEmpty()) changed += QRect(r.left, r.top, r.Width(), r.Height());
  }
  return changed;
}

// A back buffer that showed this composition epoch before needs only the
// panes that changed since (and their titles): most passes store one new
// picture, and copying the whole composition every time was most of their
// cost. Single view (the navigator draws over the one pane) and titles
// wider than their panes take the whole copy.
void VideoRenderer::UpdateBackBuffer(QImage* back, BackBufferRecord* record, int count) {
  const PaneTitles titles = CurrentTitles(count);
  const int width = composition_.width();
  const int height = composition_.height();
  PaneMask changed{};
  const bool titlesInPanes = titles == record->titles && record->epoch != 0 && record->split == count
                                 ? record->titlesInPanes
                                 : TitlesStayInPanes(titles, width, height, count);
  const bool whole =
      count == 1 || record->epoch != compositionEpoch_ || record->split != count || !titlesInPanes;
  if (whole) {
    CopyInBands(ConstViewOf(composition_), ViewOf(back));
    changed.fill(true);
  } else {
    const ConstSurfaceView from = ConstViewOf(composition_);
    const SurfaceView to = ViewOf(back);
    for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
      if (record->panes[pane] == composed_[pane] && record->titles[pane] == titles[pane]) continue;
      changed[pane] = true;
      const PixelRect r = korvo::GetPaneRect(width, height, pane, count);
      if (r.IsEmpty()) continue;
      const ConstSurfaceView rowsFrom{from.bits + static_cast<std::ptrdiff_t>(r.top) * from.stridePixels + r.left,
                                      r.Width(), r.Height(), from.stridePixels};
      const SurfaceView rowsTo{to.bits + static_cast<std::ptrdiff_t>(r.top) * to.stridePixels + r.left, r.Width(),
                               r.Height(), to.stridePixels};
      CopySurface(rowsFrom, rowsTo);
    }
  }
  record->pass = ++backBufferPasses_;
  record->epoch = compositionEpoch_;
  record->split = count;
  record->panes = composed_;
  record->titles = titles;
  record->titlesInPanes = titlesInPanes;
  if (count == 1) DrawNavigator(back);
  DrawTitles(back, titles, changed, count);
}

VideoRenderer::PaneTitles VideoRenderer::CurrentTitles(int count) const {
  PaneTitles titles;
  const bool withTitles = titleSwitch_.load();
  const int selected = selectedSlot_.load();
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    const int slot = displayOrder_[pane].load();
    if (!IsSlot(slot)) continue;
    titles[pane] = PaneTitle{withTitles ? GetSlotTitle(slot) : QString(), slot == selected, noRecording_[slot].load()};
  }
  return titles;
}

bool VideoRenderer::TitlesStayInPanes(const PaneTitles& titles, int width, int height, int count) const {
  const QFontMetrics metrics(titleFont_);
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (titles[pane].text.isEmpty()) continue;
    const PixelRect r = korvo::GetPaneRect(width, height, pane, count);
    // The text and its shadow one pixel right and down, with a pixel to
    // spare for antialiasing.
    const QRect text = metrics.boundingRect(titles[pane].text).translated(r.left + kTitleOffset,
                                                                           r.top + kTitleOffset + metrics.ascent());
    if (text.left() - 1 < r.left || text.top() - 1 < r.top || text.right() + 3 > r.right ||
        text.bottom() + 3 > r.bottom) {
      return false;
    }
  }
  return true;
}

int VideoRenderer::BandsFor(int width, int height) const {
  const int64_t bytes = static_cast<int64_t>(width) * height * kDevicePixelBytes;
  return bytes >= kParallelPassBytes ? helpers_.HelperCount() + 1 : 1;
}

void VideoRenderer::CopyInBands(const ConstSurfaceView& from, const SurfaceView& to) {
  const int height = std::min(from.height, to.height);
  const int bands = BandsFor(std::min(from.width, to.width), height);
  helpers_.Run(bands, [&](int band) {
    int first = 0;
    int last = 0;
    BandRows(band, bands, height, &first, &last);
    const ConstSurfaceView rowsFrom{from.bits + static_cast<std::ptrdiff_t>(first) * from.stridePixels, from.width,
                                    last - first, from.stridePixels};
    const SurfaceView rowsTo{to.bits + static_cast<std::ptrdiff_t>(first) * to.stridePixels, to.width, last - first,
                             to.stridePixels};
    CopySurface(rowsFrom, rowsTo);
  });
}

// Grey everywhere, a red frame around the selected slot's pane; the pane
// interiors follow in DrawPanePictures.
void VideoRenderer::DrawPaneBackgrounds(const SurfaceView& target, int count) {
  const int width = target.width;
  const int height = target.height;
  const int bands = BandsFor(width, height);
  helpers_.Run(bands, [&](int band) {
    int first = 0;
    int last = 0;
    BandRows(band, bands, height, &first, &last);
    FillSurfaceRect(target, {0, first, width, last}, kBackgroundGrey);
  });
  const int selected = selectedSlot_.load();
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (displayOrder_[pane].load() != selected) continue;
    const PixelRect r = korvo::GetPaneRect(width, height, pane, count);
    FillSurfaceRect(target, {r.left, r.top, r.right, r.top + kPaneFrame}, kSelectedRed);
    FillSurfaceRect(target, {r.left, r.bottom - kPaneFrame, r.right, r.bottom}, kSelectedRed);
    FillSurfaceRect(target, {r.left, r.top, r.left + kPaneFrame, r.bottom}, kSelectedRed);
    FillSurfaceRect(target, {r.right - kPaneFrame, r.top, r.right, r.bottom}, kSelectedRed);
  }
}

// Each pane gets its slot's picture. A pane without one is left as it is,
// except in a full pass, where it shows the logo inside its frame. Panes
// are independent (their rectangles do not overlap and each has its own
// record in composed_), so large passes share them out to the helpers.
void VideoRenderer::DrawPanePictures(const SurfaceView& target, int count, bool full) {
  const int panes = std::min(count, kViewSlotCount);
  std::array<int, kViewSlotCount> stale{};
  int staleCount = 0;
  int64_t staleBytes = 0;
  for (int pane = 0; pane < panes; ++pane) {
    const int64_t bytes = PaneStretchBytes(target, pane, count, full);
    if (bytes == 0) continue;
    stale[staleCount++] = pane;
    staleBytes += bytes;
  }
  const auto drawPane = [&](int index) {
    const int pane = stale[index];
    const PixelRect inner = korvo::GetPaneRect(target.width, target.height, pane, count).Deflated(kPaneFrame);
    if (!DrawPanePicture(target, pane, count, inner) && full) {
      const QImage& logo = openHint_.load() ? GetOpenHintImage() : GetLogoImage();
      StretchSurfaceRect(ConstViewOf(logo), {0, 0, logo.width(), logo.height()}, target, inner);
    }
  };
  if (staleCount < 2 || staleBytes < kParallelPassBytes) {
    for (int index = 0; index < staleCount; ++index) drawPane(index);
  } else {
    helpers_.Run(staleCount, drawPane);
  }
}

// About how many source bytes drawing the pane would read; 0 when the
// pass leaves the pane as it is. A picture stored after this look is
// caught by the stretch itself, which looks again under the store's lock.
int64_t VideoRenderer::PaneStretchBytes(const SurfaceView& target, int pane, int count, bool full) {
  const PixelRect inner = korvo::GetPaneRect(target.width, target.height, pane, count).Deflated(kPaneFrame);
  const PaneSource source = PaneSourceOf(target, pane, count, inner);
  if (source.sourceSlot >= 0) {
    PictureStore& store = stores_[source.sourceSlot];
    std::lock_guard<std::mutex> guard(store.lock);
    PaneContent content;
    if (ContentOf(store, source, &content, nullptr)) {
      if (composed_[pane] == content) return 0;
      return static_cast<int64_t>(content.target.Height()) * content.from.Width() * kDevicePixelBytes;
    }
  }
  if (!full) return 0;
  const QImage& logo = GetLogoImage();
  return static_cast<int64_t>(inner.Height()) * logo.width() * kDevicePixelBytes;
}

// Which slot's picture the pane shows, and where; sourceSlot -1 when the
// pane's slot has no channel.
VideoRenderer::PaneSource VideoRenderer::PaneSourceOf(const SurfaceView& target, int pane, int count,
                                                         const PixelRect& inner) const {
  PaneSource result;
  const int slot = displayOrder_[pane].load();
  if (!IsSlot(slot) || assignment_[slot].channel.load() < 0) return result;
  const int source = assignment_[slot].sourceSlot.load();
  if (!IsSlot(source)) return result;
  result.slot = slot;
  result.sourceSlot = source;
  if (count == 1) {
    result.zoom = zoomRect_[slot].Load();
    result.target = {0, 0, target.width, target.height};
    result.whole = true;
  } else {
    result.target = inner;
  }
  return result;
}

// The stretch that would show the store's picture (call with its lock);
// false when it has none the device can show.
bool VideoRenderer::ContentOf(const PictureStore& store, const PaneSource& source, PaneContent* content,
                              PixelRect* pictureRect) {
  const PictureBuffer& picture = store.picture;
  if (!picture.HasPicture() || picture.bytesPerPixel != kDevicePixelBytes) return false;
  const PixelRect whole{0, 0, picture.width, picture.height};
  PixelRect from = whole;
  if (!source.zoom.IsEmpty()) {
    // The zoom rectangle may still describe the previous picture size.
    from = ClampToPicture(source.zoom, picture.width, picture.height);
    if (from.IsEmpty()) from = whole;
  }
  // The picture's own size, also while the pane shows a reduced one.
  if (pictureRect) *pictureRect = {0, 0, store.decodedWidth, store.decodedHeight};
  *content = PaneContent{source.sourceSlot, store.generation, from, source.target};
  return true;
}

bool VideoRenderer::DrawPanePicture(const SurfaceView& target, int pane, int count, const PixelRect& inner) {
  const PaneSource source = PaneSourceOf(target, pane, count, inner);
  if (source.sourceSlot < 0) return false;
  PixelRect pictureRect;
  if (!StretchSlotPicture(source, target, &pictureRect, &composed_[pane])) return false;
  fullRect_[source.slot].Store(pictureRect);
  return true;
}

// Stretches (part of) the source slot's stored picture straight out of its
// store, under the store's lock. A slot without a picture, or with one in a
// pixel format other than the device's, leaves the target unchanged. With
// `composed`, a stretch identical to the one recorded there is skipped (the
// target already shows it) and a new one is recorded.
bool VideoRenderer::StretchSlotPicture(const PaneSource& source, const SurfaceView& surface,
                                       PixelRect* pictureRect, PaneContent* composed) {
  PictureStore& store = stores_[source.sourceSlot];
  std::lock_guard<std::mutex> guard(store.lock);
  // A reduced picture serves the panes of the layout it was made for;
  // single view, zoom and a larger pane get the whole picture (on a
  // failure, the reduced one stretched).
  if (HoldsReducedPicture(store) && (source.whole || source.target.Width() > store.picture.width ||
                                     source.target.Height() > store.picture.height)) {
    MakePictureWhole(&store);
  }
  PaneContent content;
  if (!ContentOf(store, source, &content, pictureRect)) return false;
  if (composed && *composed == content) return true;
  StretchSurfaceRect(ConstViewOf(store.picture), content.from, surface, content.target);
  if (composed) {
    *composed = content;
    if (store.presentedGeneration != store.generation) {
      store.presentedGeneration = store.generation;
      ++store.presentedPictures;
    }
  }
  return true;
}

// A back buffer the view no longer holds; a new one while it holds all.
// Of the free ones, the one brought up last: it lags the composition by the
// fewest panes (taking them in turn made every picture be copied into all
// three).
QImage* VideoRenderer::AcquireBackBuffer() {
  const int width = composition_.width();
  const int height = composition_.height();
  int freshest = -1;
  for (int index = 0; index < kBackBufferCount; ++index) {
    const QImage& candidate = backBuffers_[index];
    const std::shared_ptr<std::atomic<int>>& holds = backBufferHolds_[index];
    if (candidate.isNull() || !holds || holds->load(std::memory_order_acquire) != 0 || !candidate.isDetached() ||
        candidate.width() != width || candidate.height() != height) {
      continue;
    }
    if (freshest < 0 || backBufferRecords_[index].pass > backBufferRecords_[freshest].pass) freshest = index;
  }
  if (freshest >= 0) {
    lastBackBuffer_ = freshest;
    return &backBuffers_[freshest];
  }
  // An empty place first; else the one after the last used (the view
  // keeps the image it holds alive).
  int index = (lastBackBuffer_ + 1 + kBackBufferCount) % kBackBufferCount;
  for (int i = 0; i < kBackBufferCount; ++i) {
    if (backBuffers_[i].isNull()) {
      index = i;
      break;
    }
  }
  QImage fresh(width, height, QImage::Format_RGB32);
  if (fresh.isNull()) return nullptr;
  backBuffers_[index] = std::move(fresh);
  backBufferHolds_[index] = std::make_shared<std::atomic<int>>(0);
  backBufferRecords_[index] = BackBufferRecord{};
  lastBackBuffer_ = index;
  return &backBuffers_[index];
}

void VideoRenderer::DrawNavigator(QImage* back) {
  const int64_t now = NowMs();
  const int64_t last = navigatorLastUpdate_.exchange(now);
  int64_t left = navigatorTimeLeft_.load() - (now - last);
  if (left < 0) left = 0;
  navigatorTimeLeft_.store(left);
  if (left <= 0) return;

  const int slot = displayOrder_[0].load();
  if (!IsSlot(slot) || assignment_[slot].channel.load() < 0) return;
  const int source = assignment_[slot].sourceSlot.load();
  if (!IsSlot(source)) return;

  const int clientWidth = GetClientWidth();
  const int clientHeight = GetClientHeight();
  const int bottom = composition_.height();
  const PixelRect thumb{10, bottom - 10 - clientHeight * 18 / 100, 10 + clientWidth * 20 / 100, bottom - 10};
  PixelRect picture;
  PaneSource thumbSource;
  thumbSource.slot = slot;
  thumbSource.sourceSlot = source;
  thumbSource.target = thumb;
  thumbSource.whole = true;
  if (!StretchSlotPicture(thumbSource, ViewOf(back), &picture, nullptr)) return;

  QPainter painter(back);
  if (!painter.isActive()) return;
  QPen pen(QColor::fromRgb(kOutlineColour));
  pen.setWidth(OutlinePenWidth(clientWidth, clientHeight, composition_.width(), composition_.height()));
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (rubberBandActive_.load()) {
    const PixelRect band = rubberBand_.Load();
    painter.drawRect(QRect(band.left, band.top, band.Width(), band.Height()));
  }
  const PixelRect full = fullRect_[slot].Load();
  const PixelRect zoom = zoomRect_[slot].Load();
  if (picture.Width() > 0 && picture.Height() > 0 && !zoom.IsEmpty()) {
    const int64_t tw = thumb.Width();
    const int64_t th = thumb.Height();
    const int l = thumb.left + static_cast<int>((zoom.left - full.left) * tw / picture.Width());
    const int r = thumb.right - static_cast<int>((full.right - zoom.right) * tw / picture.Width());
    const int t = thumb.top + static_cast<int>((zoom.top - full.top) * th / picture.Height());
    const int b = thumb.bottom - static_cast<int>((full.bottom - zoom.bottom) * th / picture.Height());
    painter.drawRect(QRect(l, t, r - l, b - t));
  }
}

void VideoRenderer::DrawTitles(QImage* back, const PaneTitles& titles, const PaneMask& panes, int count) {
  QPainter painter;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (!panes[pane] || (titles[pane].text.isEmpty() && !titles[pane].noRecording)) continue;
    // One painter for all titles, opened at the first one.
    if (!painter.isActive()) {
      if (!painter.begin(back)) return;
      painter.setFont(titleFont_);
      painter.setBackgroundMode(Qt::TransparentMode);
    }
    const PixelRect rect = korvo::GetPaneRect(back->width(), back->height(), pane, count);
    if (titles[pane].noRecording) DrawNoRecording(&painter, *back, rect);
    if (titles[pane].text.isEmpty()) continue;
    CShadowedText& title = titleTexts_[pane];
    title.SetText(titles[pane].text);
    title.Draw(&painter, rect.left + kTitleOffset, rect.top + kTitleOffset, 1, 1,
               titles[pane].selected ? kSelectedTitle : kOtherTitle);
  }
}

// The pane's inside at half brightness, the cue centred in it in the
// titles' font and shadow. Called on a pane copied afresh from the
// composition, so that the dimming never adds up.
void VideoRenderer::DrawNoRecording(QPainter* painter, const QImage& back, const PixelRect& pane) {
  const QRect inside = QRect(pane.left, pane.top, pane.Width(), pane.Height())
                           .adjusted(kPaneFrame, kPaneFrame, -kPaneFrame, -kPaneFrame)
                           .intersected(back.rect());
  if (inside.isEmpty()) return;
  painter->fillRect(inside, kHalfShade);
  static const QString kText = QStringLiteral("No recording");
  const QFontMetrics metrics(painter->font());
  const QRect box = metrics.boundingRect(kText);
  painter->save();
  painter->setClipRect(inside);
  const int x = inside.left() + (inside.width() - box.width()) / 2;
  const int y = inside.top() + (inside.height() - metrics.height()) / 2;
  DrawShadowedText(painter, kText, x, y, 1, 1, kNoRecordingText);
  painter->restore();
}

int VideoRenderer::SetSlotNoRecording(int slot, bool on) {
  if (!IsSlot(slot)) return -1;
  if (noRecording_[slot].exchange(on) != on) Redraw();
  return 0;
}

bool VideoRenderer::SlotSaysNoRecording(int slot) const { return IsSlot(slot) && noRecording_[slot].load(); }

void VideoRenderer::PublishFrame(QImage* back, QRegion changed) {
  const uint64_t generation = presentGeneration_.fetch_add(1) + 1;
  if (!present_) return;
  std::shared_ptr<std::atomic<int>> holds = backBufferHolds_[lastBackBuffer_];
  holds->fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<void> hold(nullptr, [holds](void*) { holds->fetch_sub(1, std::memory_order_release); });
  present_(PresentedFrame{*back, generation, std::move(hold), std::move(changed)});
}

// --- The view.

void VideoRenderer::SetClientSize(int width, int height) {
  const int64_t packed = (static_cast<int64_t>(std::max(width, 0)) << 32) | static_cast<uint32_t>(std::max(height, 0));
  clientSize_.store(packed);
}

int VideoRenderer::GetClientWidth() const { return static_cast<int>(clientSize_.load() >> 32); }
int VideoRenderer::GetClientHeight() const { return static_cast<int>(clientSize_.load() & 0xFFFFFFFF); }

void VideoRenderer::DetachView() {
  CSingleLock lock(renderLock_);
  hasView_.store(false);
  present_ = nullptr;
}

bool VideoRenderer::HasView() const { return hasView_.load(); }

// --- Layout.

int VideoRenderer::SetSplit(int count, int slot) {
  const int channels = channelCount_.load();
  if (!HasView() || channels < count || count <= 0) return -1;
  const int current = splitCount_.load();
  if (current != 1) lastSplitCount_.store(current);
  int start = 0;
  if (count != channels) {
    for (int i = 0; i < channels; ++i) {
      if (channelOrder_[i].load() == slot) {
        start = i;
        break;
      }
    }
  }
  for (int i = 0; i < channels; ++i) displayOrder_[i].store(channelOrder_[(start + i) % channels].load());
  const int first = displayOrder_[0].load();
  firstDisplayedSlot_.store(first);
  splitCount_.store(count);
  if (IsSlot(first)) zoomRect_[first].Store(fullRect_[first].Load());
  if (count != 1) zoomActive_.store(false);
  zoomLevel_.store(0);
#ifdef KORVO_SOAK_LEAK
  // Test-only build (bench/soak): a picture lost per layout change, the leak the soak must catch.
  (void)CopyPicture(first, new PictureBuffer);
#endif
  Redraw();
  return 1;
}

void VideoRenderer::ResetDisplayOrder() {
  for (int i = 0; i < kViewSlotCount; ++i) {
    channelOrder_[i].store(i);
    displayOrder_[i].store(i);
  }
  firstDisplayedSlot_.store(displayOrder_[0].load());
  Redraw();
}

PixelRect VideoRenderer::GetPaneRect(int width, int height, int pane, int count) {
  return korvo::GetPaneRect(width, height, pane, count);
}

int VideoRenderer::HitTestPane(int x, int y) const {
  const int count = splitCount_.load();
  const int width = GetClientWidth();
  const int height = GetClientHeight();
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (korvo::GetPaneRect(width, height, pane, count).Contains(x, y)) return displayOrder_[pane].load();
  }
  return -1;
}

int VideoRenderer::GetSplitCount() const { return splitCount_.load(); }
int VideoRenderer::GetLastSplitCount() const { return lastSplitCount_.load(); }
int VideoRenderer::GetFirstDisplayedSlot() const { return firstDisplayedSlot_.load(); }
void VideoRenderer::SetFirstDisplayedSlot(int slot) {
  if (IsSlot(slot)) firstDisplayedSlot_.store(slot);
}
int VideoRenderer::GetSelectedSlot() const { return selectedSlot_.load(); }
void VideoRenderer::SetSelectedSlot(int slot) {
  if (IsSlot(slot)) selectedSlot_.store(slot);
}
int VideoRenderer::GetChannelCount() const { return channelCount_.load(); }
void VideoRenderer::SetChannelCount(int count) { channelCount_.store(std::clamp(count, 0, kViewSlotCount)); }
int VideoRenderer::GetChannelOrder(int index) const { return IsSlot(index) ? channelOrder_[index].load() : -1; }
void VideoRenderer::SetChannelOrder(int index, int slot) {
  if (IsSlot(index) && IsSlot(slot)) channelOrder_[index].store(slot);
}
int VideoRenderer::GetDisplayOrder(int index) const { return IsSlot(index) ? displayOrder_[index].load() : -1; }
void VideoRenderer::SetDisplayOrder(int index, int slot) {
  if (IsSlot(index) && IsSlot(slot)) displayOrder_[index].store(slot);
}

// --- Slot tables.

SlotAssignment VideoRenderer::GetSlotAssignment(int slot) const {
  if (!IsSlot(slot)) return {};
  const AtomicAssignment& a = assignment_[slot];
  return {a.channel.load(), a.streamId.load(), a.sourceSlot.load(), a.ownsDecoder.load()};
}

int VideoRenderer::SetSlotAssignment(int slot, const SlotAssignment& assignment) {
  if (!IsSlot(slot)) return -1;
  AtomicAssignment& a = assignment_[slot];
  a.channel.store(assignment.channel);
  a.streamId.store(assignment.streamId);
  a.sourceSlot.store(assignment.sourceSlot);
  a.ownsDecoder.store(assignment.ownsDecoder);
  return 0;
}

int VideoRenderer::GetFramesPerKeyFrame(int slot) const {
  return IsSlot(slot) ? framesPerKeyFrame_[slot].load() : kDefaultFramesPerKeyFrame;
}

int VideoRenderer::SetFramesPerKeyFrame(int slot, int limit) {
  if (!IsSlot(slot)) return -1;
  framesPerKeyFrame_[slot].store(std::clamp(limit, 1, kMaxFramesPerKeyFrame));
  return 0;
}

int VideoRenderer::SetSlotTitle(int slot, const QString& text) {
  if (!IsSlot(slot)) return -1;
  std::lock_guard<std::mutex> guard(titleLock_);
  titles_[slot] = text.left(kMaxTitleLength);
  return 0;
}

QString VideoRenderer::GetSlotTitle(int slot) const {
  if (!IsSlot(slot)) return {};
  std::lock_guard<std::mutex> guard(titleLock_);
  return titles_[slot];
}

int VideoRenderer::ClearSlotInfo(int slot) {
  if (!IsSlot(slot)) return -1;
  {
    std::lock_guard<std::mutex> guard(titleLock_);
    titles_[slot].clear();
  }
  fullRect_[slot].Store({});
  return 0;
}

PixelRect VideoRenderer::GetFullRect(int slot) const { return IsSlot(slot) ? fullRect_[slot].Load() : PixelRect{}; }
PixelRect VideoRenderer::GetZoomRect(int slot) const { return IsSlot(slot) ? zoomRect_[slot].Load() : PixelRect{}; }
int VideoRenderer::SetZoomRect(int slot, const PixelRect& rect) {
  if (!IsSlot(slot)) return -1;
  zoomRect_[slot].Store(rect);
  return 0;
}
void VideoRenderer::SetTitleSwitch(bool on) { titleSwitch_.store(on); }
void VideoRenderer::SetOpenHint(bool on) { openHint_.store(on); }
bool VideoRenderer::OpenHint() const { return openHint_.load(); }
bool VideoRenderer::GetTitleSwitch() const { return titleSwitch_.load(); }

// --- Zoom and mouse state.

int VideoRenderer::GetZoomLevel() const { return zoomLevel_.load(); }
void VideoRenderer::SetZoomLevel(int level) { zoomLevel_.store(std::clamp(level, 0, 99)); }
bool VideoRenderer::IsZoomActive() const { return zoomActive_.load(); }
void VideoRenderer::SetZoomActive(bool active) { zoomActive_.store(active); }

void VideoRenderer::ShowNavigator(int ms) {
  navigatorLastUpdate_.store(NowMs());
  navigatorTimeLeft_.store(std::max(ms, 0));
}

void VideoRenderer::SetRubberBand(const PixelRect& rect, bool active) {
  rubberBand_.Store(rect);
  rubberBandActive_.store(active);
}

// --- Pictures.

int VideoRenderer::StorePicture(int slot, int tag, int width, int height, int bytesPerPixel, const uint8_t* pixels,
                                int pitch) {
  if (!IsSlot(slot) || !pixels) return 0;
  // Larger pictures would not fit the conversion image either: dropped.
  if (!IsStorablePictureSize(width, height, bytesPerPixel)) return 0;
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel);
  const size_t sourcePitch = pitch == 0 ? rowBytes : static_cast<size_t>(pitch);
  if (pitch < 0 || sourcePitch < rowBytes) return 0;
  {
    PictureStore& store = stores_[slot];
    std::lock_guard<std::mutex> guard(store.lock);
    PictureBuffer& picture = store.picture;
    if (!picture.EnsureCapacity(rowBytes * static_cast<size_t>(height))) return 0;
    picture.slot = slot;
    picture.tag = tag;
    picture.width = width;
    picture.height = height;
    picture.bytesPerPixel = bytesPerPixel;
    picture.reserved = 0;
    store.decodedWidth = width;
    store.decodedHeight = height;
    store.decoded.Reset();
    ++store.generation;
    uint8_t* to = picture.Pixels();
    if (sourcePitch == rowBytes) {
      std::memcpy(to, pixels, rowBytes * static_cast<size_t>(height));
    } else {
      for (int y = 0; y < height; ++y) std::memcpy(to + y * rowBytes, pixels + y * sourcePitch, rowBytes);
    }
  }
  Present();
  return 1;
}

int VideoRenderer::HandOverPicture(int slot, int tag, const HandedPicture& handed, PixelBlock* pixels,
                                   const CKeptPicture& source) {
  if (!IsSlot(slot) || !pixels || !pixels->bytes) return 0;
  if (!IsStorablePictureSize(handed.width, handed.height, handed.bytesPerPixel)) return 0;
  if (!IsStorablePictureSize(handed.decodedWidth, handed.decodedHeight, handed.bytesPerPixel)) return 0;
  const size_t bytes = static_cast<size_t>(handed.width) * static_cast<size_t>(handed.height) *
                       static_cast<size_t>(handed.bytesPerPixel);
  if (pixels->capacity < bytes) return 0;
  const bool reduced = !source.Empty() && (handed.width != handed.decodedWidth || handed.height != handed.decodedHeight);
  {
    PictureStore& store = stores_[slot];
    std::lock_guard<std::mutex> guard(store.lock);
    PictureBuffer& picture = store.picture;
    picture.SwapPixels(pixels);
    picture.slot = slot;
    picture.tag = tag;
    picture.width = handed.width;
    picture.height = handed.height;
    picture.bytesPerPixel = handed.bytesPerPixel;
    picture.reserved = 0;
    store.decodedWidth = handed.decodedWidth;
    store.decodedHeight = handed.decodedHeight;
    store.colorSpace = handed.colorSpace;
    if (reduced) {
      store.decoded = source;
    } else {
      store.decoded.Reset();
    }
    ++store.generation;
  }
  Present();
  return 1;
}

int VideoRenderer::CopyPicture(int slot, PictureBuffer* destination) {
  if (!IsSlot(slot) || !destination) return 0;
  PictureStore& store = stores_[slot];
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.picture.HasPicture()) return 0;
  if (HoldsReducedPicture(store)) return ConvertWholePicture(store, destination) ? 1 : 0;
  return destination->CopyFrom(store.picture) ? 1 : 0;
}

int VideoRenderer::ClearPicture(int slot) {
  if (!IsSlot(slot)) return 0;
  PictureStore& store = stores_[slot];
  std::lock_guard<std::mutex> guard(store.lock);
  if (!store.picture.Pixels()) return 0;
  store.picture.Clear();
  store.decodedWidth = 0;
  store.decodedHeight = 0;
  store.decoded.Reset();
  ++store.generation;
  return 1;
}

int VideoRenderer::CopyPictureToStaging(int slot) {
  if (!IsSlot(slot)) return 0;
  CSingleLock lock(renderLock_);
  const int source = assignment_[slot].sourceSlot.load();
  return CopyPicture(IsSlot(source) ? source : slot, &staging_);
}

// --- What the decode workers read.

PixelSize VideoRenderer::GetPaneSize(int slot) const {
  const int count = splitCount_.load();
  if (!IsSlot(slot) || count <= 1 || !hasDevice_.load()) return {};
  const int width = compositionWidth_.load();
  const int height = compositionHeight_.load();
  PixelSize largest;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (!PaneShowsSlot(pane, slot)) continue;
    const PixelRect inner = korvo::GetPaneRect(width, height, pane, count).Deflated(kPaneFrame);
    largest.width = std::max(largest.width, inner.Width());
    largest.height = std::max(largest.height, inner.Height());
  }
  return largest;
}

bool VideoRenderer::PaneShowsSlot(int pane, int slot) const {
  const int shown = displayOrder_[pane].load();
  return IsSlot(shown) && assignment_[shown].channel.load() >= 0 && assignment_[shown].sourceSlot.load() == slot;
}

bool VideoRenderer::IsSlotShown(int slot) const {
  if (!IsSlot(slot)) return false;
  const int count = std::min(std::max(splitCount_.load(), 1), kViewSlotCount);
  for (int pane = 0; pane < count; ++pane) {
    if (PaneShowsSlot(pane, slot)) return true;
  }
  return false;
}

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

void VideoRenderer::ResetSlotZoom(int slot, int width, int height) {
  if (!IsSlot(slot)) return;
  zoomRect_[slot].Store({0, 0, std::max(width, 0), std::max(height, 0)});
  zoomLevel_.store(0);
}

void VideoRenderer::CountDecodedPicture() { decodedPictures_.fetch_add(1, std::memory_order_relaxed); }
int VideoRenderer::TakeDecodedPictureCount() { return decodedPictures_.exchange(0); }

OutputPixelFormat VideoRenderer::GetOutputFormat() const {
  // The back buffer is BGRA of 32 bits, for the whole of the renderer's life.
  return {kDevicePixelBytes * 8, kCspBgra};
}

// --- Text on picture surfaces.

int VideoRenderer::DrawChannelLabels(QImage* surface) const {
  if (!surface || surface->isNull()) return -1;
  if (!titleSwitch_.load()) return 0;
  const int count = splitCount_.load();
  const int selected = selectedSlot_.load();
  const int width = compositionWidth_.load();
  const int height = compositionHeight_.load();
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    const int slot = displayOrder_[pane].load();
    if (!IsSlot(slot)) continue;
    QString text = GetSlotTitle(slot);
    if (text.isEmpty()) text = QStringLiteral("Ch-%1").arg(slot + 1);
    const PixelRect rect = korvo::GetPaneRect(width, height, pane, count);
    DrawShadowedText(surface, labelFont_, text, rect.left + kTitleOffset, rect.top + kTitleOffset, -1, -1,
                     slot == selected ? kSelectedTitle : kOtherTitle);
  }
  return 0;
}

int VideoRenderer::DrawTimeStamp(QImage* surface, int64_t seconds, int kind, int dateFormat) {
  return DrawTimeStampOn(surface, seconds, kind, dateFormat);
}

// --- Device state.

bool VideoRenderer::HasDevice() const { return hasDevice_.load(); }
int VideoRenderer::GetCompositionWidth() const { return compositionWidth_.load(); }
int VideoRenderer::GetCompositionHeight() const { return compositionHeight_.load(); }

QImage VideoRenderer::GetBackBuffer() const {
  CSingleLock lock(renderLock_);
  if (lastBackBuffer_ < 0) return {};
  return backBuffers_[lastBackBuffer_];
}

uint64_t VideoRenderer::GetPresentGeneration() const { return presentGeneration_.load(); }

uint64_t VideoRenderer::PresentedPictureCount(int slot) {
  if (!IsSlot(slot)) return 0;
  PictureStore& store = stores_[slot];
  std::lock_guard<std::mutex> guard(store.lock);
  return store.presentedPictures;
}

}  // namespace korvo
