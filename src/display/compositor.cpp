#include "display/compositor.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "display/logo.h"
#include "display/pane_layout.h"

namespace korvo {

namespace {

constexpr uint32_t kBackgroundGrey = OpaqueRgb(110, 110, 110);
constexpr uint32_t kSelectedRed = OpaqueRgb(255, 0, 0);
constexpr uint32_t kOpaqueBlack = OpaqueRgb(0, 0, 0);
constexpr QRgb kOutlineColour = 0xFFED1C24u;  // RGB(237, 28, 36)
constexpr QRgb kSelectedTitle = 0xFFFFFF00u;
constexpr QRgb kOtherTitle = 0xFFFFFFFFu;
// At a device pixel ratio of 1: every pane keeps this many pixels of its
// background as a frame; titles stand this far into their pane.
constexpr int kPaneFrame = 2;
constexpr int kTitleOffset = 6;
constexpr int kNavigatorMargin = 10;
// The "No recording" cue: white like the titles, over the pane's picture
// at half its brightness.
constexpr QRgb kNoRecordingText = 0xFFFFFFFFu;
const QColor kHalfShade(0, 0, 0, 128);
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

Compositor::DeviceMetrics Compositor::DeviceMetrics::For(double ratio) {
  const auto scaled = [ratio](int pixels) { return std::max(1, static_cast<int>(std::lround(pixels * ratio))); };
  return {ratio, scaled(kPaneFrame), scaled(kTitleOffset), scaled(1), scaled(kNavigatorMargin)};
}

int Compositor::PassHelperCount() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 0, kMaxPassHelpers);
}

Compositor::Compositor(PresentCallback present, PaneSlots* paneSlots) : slots_(paneSlots), present_(std::move(present)) {
  labelFont_ = MakeLabelFont();
  titleFont_ = MakeTitleFont();
  GetLogoImage();
}

// --- The software device.

bool Compositor::CreateDevice(int clientWidth, int clientHeight, double ratio) {
  CSingleLock lock(lock_);
  ReleaseDevice();
  if (!(ratio >= 1.0 / 16 && ratio <= 16)) return false;
  const int width = static_cast<int>(std::lround(clientWidth * ratio));
  const int height = static_cast<int>(std::lround(clientHeight * ratio));
  if (clientWidth <= 0 || clientHeight <= 0 || width <= 0 || height <= 0 || width > kMaxSurfaceSide ||
      height > kMaxSurfaceSide) {
    return false;
  }

  metrics_ = DeviceMetrics::For(ratio);
  client_ = {clientWidth, clientHeight};
  QImage composition(width, height, QImage::Format_RGB32);
  QImage back = MakeBackBuffer(width, height);
  if (composition.isNull() || back.isNull() || GetLogoImage().isNull()) return false;
  composition.fill(kOpaqueBlack);
  back.fill(kOpaqueBlack);

  composition_ = std::move(composition);
  backBuffers_[0] = std::move(back);
  backBufferHolds_[0] = std::make_shared<std::atomic<int>>(0);
  backBufferRecords_.fill(BackBufferRecord{});
  lastBackBuffer_ = -1;
  titleFont_ = MakeTitleFont(ratio);
  PublishDeviceSize(width, height, metrics_.paneFrame);
  return true;
}

QImage Compositor::MakeBackBuffer(int width, int height) const {
  QImage back(width, height, QImage::Format_RGB32);
  // Set while nobody else holds the image: setting it later would copy it.
  if (!back.isNull()) back.setDevicePixelRatio(metrics_.ratio);
  return back;
}

QImage Compositor::DevicePixelsOf(QImage* back) {
  return QImage(back->bits(), back->width(), back->height(), back->bytesPerLine(), back->format());
}

QRect Compositor::ClientRectOf(const PixelRect& device) const {
  const double ratio = metrics_.ratio;
  const int left = static_cast<int>(std::floor(device.left / ratio));
  const int top = static_cast<int>(std::floor(device.top / ratio));
  const int right = static_cast<int>(std::ceil(device.right / ratio));
  const int bottom = static_cast<int>(std::ceil(device.bottom / ratio));
  return QRect(left, top, right - left, bottom - top);
}

void Compositor::ReleaseDevice() {
  CSingleLock lock(lock_);
  PublishDeviceSize(0, 0, 0);
  client_ = {};
  metrics_ = DeviceMetrics{};
  composition_ = QImage();
  composed_.fill(PaneContent{});
  direct_.fill(false);
  for (QImage& buffer : backBuffers_) buffer = QImage();
  backBufferRecords_.fill(BackBufferRecord{});
  lastBackBuffer_ = -1;
}

void Compositor::PublishDeviceSize(int width, int height, int paneFrame) {
  const uint64_t packed = (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) |
                          (static_cast<uint64_t>(height & 0xFFFF) << 16) | static_cast<uint64_t>(paneFrame & 0xFFFF);
  deviceSize_.store(packed, std::memory_order_relaxed);
}

PixelSize Compositor::DeviceSize() const {
  const uint64_t packed = deviceSize_.load(std::memory_order_relaxed);
  return {static_cast<int>(packed >> 32), static_cast<int>((packed >> 16) & 0xFFFF)};
}

PixelSize Compositor::ClientSizeOfDevice() const {
  CSingleLock lock(lock_);
  return client_;
}

double Compositor::DeviceRatio() const {
  CSingleLock lock(lock_);
  return metrics_.ratio;
}

void Compositor::DetachPresent() {
  CSingleLock lock(lock_);
  present_ = nullptr;
}

QImage Compositor::BackBuffer() const {
  CSingleLock lock(lock_);
  if (lastBackBuffer_ < 0) return {};
  return backBuffers_[lastBackBuffer_];
}

PixelSize Compositor::PaneSize(int slot) const {
  const uint64_t packed = deviceSize_.load(std::memory_order_relaxed);
  const PixelSize device{static_cast<int>(packed >> 32), static_cast<int>((packed >> 16) & 0xFFFF)};
  const int frame = static_cast<int>(packed & 0xFFFF);
  if (!IsViewSlot(slot) || device.width <= 0) return {};
  const SlotTable table = slots_->Snapshot();
  const int count = table.splitCount;
  if (count <= 1) return {};
  PixelSize largest;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (!table.PaneShowsSlot(pane, slot)) continue;
    const PixelRect inner = GetPaneRect(device.width, device.height, pane, count).Deflated(frame);
    largest.width = std::max(largest.width, inner.Width());
    largest.height = std::max(largest.height, inner.Height());
  }
  return largest;
}

// --- Text on picture surfaces.

int Compositor::DrawChannelLabels(QImage* surface) const {
  if (!surface || surface->isNull()) return -1;
  const SlotTable table = slots_->Snapshot();
  if (!table.titleSwitch) return 0;
  const int count = table.splitCount;
  const PixelSize device = ClientSizeOfDevice();
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    const int slot = table.displayOrder[pane];
    if (!IsViewSlot(slot)) continue;
    QString text = table.titles[slot];
    if (text.isEmpty()) text = QStringLiteral("Ch-%1").arg(slot + 1);
    const PixelRect rect = GetPaneRect(device.width, device.height, pane, count);
    DrawShadowedText(surface, labelFont_, text, rect.left + kTitleOffset, rect.top + kTitleOffset, -1, -1,
                     slot == table.selectedSlot ? kSelectedTitle : kOtherTitle);
  }
  return 0;
}

// --- Render passes.

void Compositor::RenderPass(bool full, PixelSize client) {
  CSingleLock lock(lock_);
  if (composition_.isNull()) return;
  const SlotTable table = slots_->Snapshot();
  const int count = table.splitCount;
  if (full || count != composedSplit_) {
    composed_.fill(PaneContent{});
    direct_.fill(false);
    composedSplit_ = count;
    ++compositionEpoch_;
  }
  // Taken once here: bits() of a QImage is not for several threads at once.
  const SurfaceView composition = ViewOf(&composition_);
  if (full) DrawPaneBackgrounds(table, composition, count);
  fullPass_ = full;
  DrawPanePictures(table, composition, count, full);

  // The record of the frame presented last, taken before the buffer it
  // belongs to may be chosen again.
  const bool presentedBefore = lastBackBuffer_ >= 0;
  const BackBufferRecord before = presentedBefore ? backBufferRecords_[lastBackBuffer_] : BackBufferRecord{};
  QImage* back = AcquireBackBuffer();
  if (!back) return;
  BackBufferRecord* record = &backBufferRecords_[lastBackBuffer_];
  UpdateBackBuffer(table, back, record, count, client);
  PublishFrame(back, ChangedRegion(presentedBefore ? &before : nullptr, *record, count));
}

// Most passes change one pane: the view then repaints that pane alone
// instead of pushing the whole frame to the screen again.
QRegion Compositor::ChangedRegion(const BackBufferRecord* before, const BackBufferRecord& now, int count) const {
  const int width = composition_.width();
  const int height = composition_.height();
  const QRegion whole(0, 0, client_.width, client_.height);
  // Single view draws the navigator over the pane; a title outside its
  // pane reaches into others.
  if (!before || before->epoch == 0 || before->epoch != now.epoch || before->split != now.split || count == 1 ||
      !before->titlesInPanes || !now.titlesInPanes) {
    return whole;
  }
  QRegion changed;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (before->panes[pane] == now.panes[pane] && before->titles[pane] == now.titles[pane]) continue;
    const PixelRect r = GetPaneRect(width, height, pane, count);
    if (!r.IsEmpty()) changed += ClientRectOf(r);
  }
  return changed;
}

// A back buffer that showed this composition epoch before needs only the
// panes that changed since (and their titles): most passes store one new
// picture, and copying the whole composition every time was most of their
// cost. Single view (the navigator draws over the one pane) and titles
// wider than their panes take the whole copy.
void Compositor::UpdateBackBuffer(const SlotTable& table, QImage* back, BackBufferRecord* record, int count,
                                  PixelSize client) {
  const PaneTitles titles = CurrentTitles(table, count);
  const int width = composition_.width();
  const int height = composition_.height();
  PaneMask changed{};
  const bool titlesInPanes = titles == record->titles && record->epoch != 0 && record->split == count
                                 ? record->titlesInPanes
                                 : TitlesStayInPanes(titles, width, height, count);
  const bool whole =
      count == 1 || record->epoch != compositionEpoch_ || record->split != count || !titlesInPanes;
  const SurfaceView to = ViewOf(back);
  if (whole) {
    CopyInBands(ConstViewOf(composition_), to);
    changed.fill(true);
    for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
      if (direct_[pane] && !StretchDirectPane(pane, to)) direct_[pane] = false;
    }
  } else {
    for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
      if (record->panes[pane] == composed_[pane] && record->titles[pane] == titles[pane]) continue;
      changed[pane] = true;
      const PixelRect r = GetPaneRect(width, height, pane, count);
      if (r.IsEmpty()) continue;
      CopyPaneFromComposition(pane, r, to);
    }
  }
  record->pass = ++backBufferPasses_;
  record->epoch = compositionEpoch_;
  record->split = count;
  record->panes = composed_;
  record->titles = titles;
  record->titlesInPanes = titlesInPanes;
  if (count == 1) DrawNavigator(table, back, client);
  DrawTitles(back, titles, changed, count);
}

Compositor::PaneTitles Compositor::CurrentTitles(const SlotTable& table, int count) {
  PaneTitles titles;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    const int slot = table.displayOrder[pane];
    if (!IsViewSlot(slot)) continue;
    titles[pane] = PaneTitle{table.titleSwitch ? table.titles[slot] : QString(), slot == table.selectedSlot,
                             table.noRecording[slot]};
  }
  return titles;
}

bool Compositor::TitlesStayInPanes(const PaneTitles& titles, int width, int height, int count) const {
  const QFontMetrics metrics(titleFont_);
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (titles[pane].text.isEmpty()) continue;
    const PixelRect r = GetPaneRect(width, height, pane, count);
    // The text and its shadow one pixel right and down, with a pixel to
    // spare for antialiasing.
    const int offset = metrics_.titleOffset;
    const int spare = metrics_.shadow + 2;
    const QRect text = metrics.boundingRect(titles[pane].text).translated(r.left + offset,
                                                                           r.top + offset + metrics.ascent());
    if (text.left() - 1 < r.left || text.top() - 1 < r.top || text.right() + spare > r.right ||
        text.bottom() + spare > r.bottom) {
      return false;
    }
  }
  return true;
}

int Compositor::BandsFor(int width, int height) const {
  const int64_t bytes = static_cast<int64_t>(width) * height * kDevicePixelBytes;
  return bytes >= kParallelPassBytes ? helpers_.HelperCount() + 1 : 1;
}

void Compositor::CopyInBands(const ConstSurfaceView& from, const SurfaceView& to) {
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
void Compositor::DrawPaneBackgrounds(const SlotTable& table, const SurfaceView& target, int count) {
  const int width = target.width;
  const int height = target.height;
  const int bands = BandsFor(width, height);
  helpers_.Run(bands, [&](int band) {
    int first = 0;
    int last = 0;
    BandRows(band, bands, height, &first, &last);
    FillSurfaceRect(target, {0, first, width, last}, kBackgroundGrey);
  });
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (table.displayOrder[pane] != table.selectedSlot) continue;
    const PixelRect r = GetPaneRect(width, height, pane, count);
    const int frame = metrics_.paneFrame;
    FillSurfaceRect(target, {r.left, r.top, r.right, r.top + frame}, kSelectedRed);
    FillSurfaceRect(target, {r.left, r.bottom - frame, r.right, r.bottom}, kSelectedRed);
    FillSurfaceRect(target, {r.left, r.top, r.left + frame, r.bottom}, kSelectedRed);
    FillSurfaceRect(target, {r.right - frame, r.top, r.right, r.bottom}, kSelectedRed);
  }
}

// Each pane gets its slot's picture. A pane without one is left as it is,
// except in a full pass, where it shows the logo inside its frame. Panes
// are independent (their rectangles do not overlap and each has its own
// record in composed_), so large passes share them out to the helpers.
void Compositor::DrawPanePictures(const SlotTable& table, const SurfaceView& target, int count, bool full) {
  const int panes = std::min(count, kViewSlotCount);
  std::array<int, kViewSlotCount> stale{};
  int staleCount = 0;
  int64_t staleBytes = 0;
  for (int pane = 0; pane < panes; ++pane) {
    const int64_t bytes = PaneStretchBytes(table, target, pane, count, full);
    if (bytes == 0) continue;
    stale[staleCount++] = pane;
    staleBytes += bytes;
  }
  const auto drawPane = [&](int index) {
    const int pane = stale[index];
    const PixelRect inner = GetPaneRect(target.width, target.height, pane, count).Deflated(metrics_.paneFrame);
    if (!DrawPanePicture(table, target, pane, count, inner) && full) {
      const QImage& logo = table.openHint ? GetOpenHintImage() : GetLogoImage();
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
int64_t Compositor::PaneStretchBytes(const SlotTable& table, const SurfaceView& target, int pane, int count,
                                     bool full) {
  const PixelRect inner = GetPaneRect(target.width, target.height, pane, count).Deflated(metrics_.paneFrame);
  const PaneSource source = PaneSourceOf(table, target, pane, count, inner);
  if (source.sourceSlot >= 0) {
    PictureStore& store = slots_->Store(source.sourceSlot);
    std::lock_guard<std::mutex> guard(store.lock);
    PaneContent content;
    if (ContentOf(store, source, &content, nullptr)) {
      if (composed_[pane] == content) return 0;
      return static_cast<int64_t>(content.target.Height()) * content.from.Width() * kDevicePixelBytes;
    }
  }
  if (!full) {
    // Left as it is: a picture that was only in its store goes into the
    // composition now.
    KeepDirectPane(pane, target);
    return 0;
  }
  const QImage& logo = GetLogoImage();
  return static_cast<int64_t>(inner.Height()) * logo.width() * kDevicePixelBytes;
}

// Which slot's picture the pane shows, and where; sourceSlot -1 when the
// pane's slot has no channel.
Compositor::PaneSource Compositor::PaneSourceOf(const SlotTable& table, const SurfaceView& target, int pane,
                                                int count, const PixelRect& inner) {
  PaneSource result;
  const int source = table.PaneSourceSlot(pane);
  if (source < 0) return result;
  const int slot = table.displayOrder[pane];
  result.slot = slot;
  result.sourceSlot = source;
  if (count == 1) {
    result.zoom = table.zoomRect[slot];
    result.target = {0, 0, target.width, target.height};
    result.whole = true;
  } else {
    result.target = inner;
  }
  return result;
}

// The stretch that would show the store's picture (call with its lock);
// false when it has none the device can show.
bool Compositor::ContentOf(const PictureStore& store, const PaneSource& source, PaneContent* content,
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

bool Compositor::DrawPanePicture(const SlotTable& table, const SurfaceView& target, int pane, int count,
                                 const PixelRect& inner) {
  const PaneSource source = PaneSourceOf(table, target, pane, count, inner);
  if (source.sourceSlot < 0) return false;
  PixelRect pictureRect;
  // Single view redraws its pane whole every pass, and a full pass draws
  // the backgrounds under every picture: only present passes of several
  // panes leave pictures in their stores.
  bool* direct = count > 1 && composedSplit_ == count && !fullPass_ ? &direct_[pane] : nullptr;
  if (!StretchSlotPicture(source, target, &pictureRect, &composed_[pane], direct)) return false;
  slots_->SetFullRect(source.slot, pictureRect);
  return true;
}

// Stretches (part of) the source slot's stored picture straight out of its
// store, under the store's lock. A slot without a picture, or with one in a
// pixel format other than the device's, leaves the target unchanged. With
// `composed`, a stretch identical to the one recorded there is skipped (the
// target already shows it) and a new one is recorded.
bool Compositor::StretchSlotPicture(const PaneSource& source, const SurfaceView& surface, PixelRect* pictureRect,
                                    PaneContent* composed, bool* direct) {
  PictureStore& store = slots_->Store(source.sourceSlot);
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
  const bool sameSize = content.from.Width() == content.target.Width() &&
                        content.from.Height() == content.target.Height();
  if (direct && sameSize) {
    *direct = true;
  } else {
    StretchSurfaceRect(ConstViewOf(store.picture), content.from, surface, content.target, store.picture.opaque);
    if (direct) *direct = false;
  }
  if (composed) {
    *composed = content;
    if (store.presentedGeneration != store.generation) {
      store.presentedGeneration = store.generation;
      ++store.presentedPictures;
    }
  }
  return true;
}

void Compositor::CopyPaneFromComposition(int pane, const PixelRect& r, const SurfaceView& to) {
  const ConstSurfaceView from = ConstViewOf(composition_);
  const auto copy = [&](const PixelRect& part) {
    if (part.IsEmpty()) return;
    const ConstSurfaceView rowsFrom{from.bits + static_cast<std::ptrdiff_t>(part.top) * from.stridePixels + part.left,
                                    part.Width(), part.Height(), from.stridePixels};
    const SurfaceView rowsTo{to.bits + static_cast<std::ptrdiff_t>(part.top) * to.stridePixels + part.left,
                             part.Width(), part.Height(), to.stridePixels};
    CopySurface(rowsFrom, rowsTo);
  };
  const PixelRect picture = composed_[pane].target;
  if (!direct_[pane] || picture.IsEmpty() || picture.left < r.left || picture.top < r.top ||
      picture.right > r.right || picture.bottom > r.bottom || !StretchDirectPane(pane, to)) {
    copy(r);
    return;
  }
  // The frame around the picture.
  copy({r.left, r.top, r.right, picture.top});
  copy({r.left, picture.bottom, r.right, r.bottom});
  copy({r.left, picture.top, picture.left, picture.bottom});
  copy({picture.right, picture.top, r.right, picture.bottom});
}

bool Compositor::StretchDirectPane(int pane, const SurfaceView& to) {
  const PaneContent& content = composed_[pane];
  if (content.sourceSlot < 0) return false;
  PictureStore& store = slots_->Store(content.sourceSlot);
  std::lock_guard<std::mutex> guard(store.lock);
  // The picture composed, or one stored after it (which the next pass
  // records), or the one a clear took away.
  const PictureBuffer* picture = nullptr;
  if (store.picture.HasPicture() && store.picture.bytesPerPixel == kDevicePixelBytes) {
    picture = &store.picture;
  } else if (store.retiredGeneration == content.generation && store.retired.HasPicture() &&
             store.retired.bytesPerPixel == kDevicePixelBytes) {
    picture = &store.retired;
  }
  if (!picture) return false;
  StretchSurfaceRect(ConstViewOf(*picture), content.from, to, content.target, picture->opaque);
  return true;
}

void Compositor::KeepDirectPane(int pane, const SurfaceView& composition) {
  if (!direct_[pane]) return;
  direct_[pane] = false;
  const PaneContent& content = composed_[pane];
  if (content.sourceSlot < 0) return;
  PictureStore& store = slots_->Store(content.sourceSlot);
  std::lock_guard<std::mutex> guard(store.lock);
  if (store.retiredGeneration != content.generation || !store.retired.HasPicture() ||
      store.retired.bytesPerPixel != kDevicePixelBytes) {
    return;
  }
  StretchSurfaceRect(ConstViewOf(store.retired), content.from, composition, content.target, store.retired.opaque);
}

// A back buffer the view no longer holds; a new one while it holds all.
// Of the free ones, the one brought up last: it lags the composition by the
// fewest panes (taking them in turn made every picture be copied into all
// three).
QImage* Compositor::AcquireBackBuffer() {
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
  QImage fresh = MakeBackBuffer(width, height);
  if (fresh.isNull()) return nullptr;
  backBuffers_[index] = std::move(fresh);
  backBufferHolds_[index] = std::make_shared<std::atomic<int>>(0);
  backBufferRecords_[index] = BackBufferRecord{};
  lastBackBuffer_ = index;
  return &backBuffers_[index];
}

void Compositor::DrawNavigator(const SlotTable& table, QImage* back, PixelSize client) {
  if (slots_->TakeNavigatorTime(NowMs()) <= 0) return;
  const int source = table.PaneSourceSlot(0);
  if (source < 0) return;
  const int slot = table.displayOrder[0];

  // The client's size now in device pixels: it differs from the device's
  // between a resize and the next device creation.
  const double ratio = metrics_.ratio;
  const int clientWidth = static_cast<int>(std::lround(client.width * ratio));
  const int clientHeight = static_cast<int>(std::lround(client.height * ratio));
  const int bottom = composition_.height();
  const int margin = metrics_.navigatorMargin;
  const PixelRect thumb{margin, bottom - margin - clientHeight * 18 / 100, margin + clientWidth * 20 / 100,
                        bottom - margin};
  PixelRect picture;
  PaneSource thumbSource;
  thumbSource.slot = slot;
  thumbSource.sourceSlot = source;
  thumbSource.target = thumb;
  thumbSource.whole = true;
  if (!StretchSlotPicture(thumbSource, ViewOf(back), &picture, nullptr)) return;

  QImage pixels = DevicePixelsOf(back);
  QPainter painter(&pixels);
  if (!painter.isActive()) return;
  QPen pen(QColor::fromRgb(kOutlineColour));
  const int penWidth = OutlinePenWidth(clientWidth, clientHeight, composition_.width(), composition_.height());
  pen.setWidth(std::max(1, static_cast<int>(std::lround(penWidth * ratio))));
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  if (table.rubberBandActive) {
    // Kept in client coordinates.
    const PixelRect band = table.rubberBand;
    const auto device = [ratio](int v) { return static_cast<int>(std::lround(v * ratio)); };
    painter.drawRect(QRect(device(band.left), device(band.top), device(band.right) - device(band.left),
                           device(band.bottom) - device(band.top)));
  }
  // This pass's rectangles: the panes were drawn after the table was taken.
  const PixelRect full = slots_->FullRect(slot);
  const PixelRect zoom = slots_->ZoomRect(slot);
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

void Compositor::DrawTitles(QImage* back, const PaneTitles& titles, const PaneMask& panes, int count) {
  QImage pixels;
  QPainter painter;
  for (int pane = 0; pane < count && pane < kViewSlotCount; ++pane) {
    if (!panes[pane] || (titles[pane].text.isEmpty() && !titles[pane].noRecording)) continue;
    // One painter for all titles, opened at the first one.
    if (!painter.isActive()) {
      pixels = DevicePixelsOf(back);
      if (!painter.begin(&pixels)) return;
      painter.setFont(titleFont_);
      painter.setBackgroundMode(Qt::TransparentMode);
    }
    const PixelRect rect = GetPaneRect(back->width(), back->height(), pane, count);
    if (titles[pane].noRecording) DrawNoRecording(&painter, *back, rect);
    if (titles[pane].text.isEmpty()) continue;
    CShadowedText& title = titleTexts_[pane];
    title.SetText(titles[pane].text);
    const int offset = metrics_.titleOffset;
    title.Draw(&painter, rect.left + offset, rect.top + offset, metrics_.shadow, metrics_.shadow,
               titles[pane].selected ? kSelectedTitle : kOtherTitle);
  }
}

// The pane's inside at half brightness, the cue centred in it in the
// titles' font and shadow. Called on a pane copied afresh from the
// composition, so that the dimming never adds up.
void Compositor::DrawNoRecording(QPainter* painter, const QImage& back, const PixelRect& pane) {
  const QRect inside = QRect(pane.left, pane.top, pane.Width(), pane.Height())
                           .adjusted(metrics_.paneFrame, metrics_.paneFrame, -metrics_.paneFrame, -metrics_.paneFrame)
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
  DrawShadowedText(painter, kText, x, y, metrics_.shadow, metrics_.shadow, kNoRecordingText);
  painter->restore();
}

void Compositor::PublishFrame(QImage* back, QRegion changed) {
  const uint64_t generation = presentGeneration_.fetch_add(1, std::memory_order_release) + 1;
  if (!present_) return;
  std::shared_ptr<std::atomic<int>> holds = backBufferHolds_[lastBackBuffer_];
  holds->fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<void> hold(nullptr, [holds](void*) { holds->fetch_sub(1, std::memory_order_release); });
  present_(PresentedFrame{*back, generation, std::move(hold), std::move(changed)});
}

}  // namespace korvo
