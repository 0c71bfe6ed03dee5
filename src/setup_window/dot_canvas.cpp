#include "setup_window/dot_canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "setup_window/theme.h"

namespace zinth {

namespace {

constexpr int kLargestRadius = 5;
// Every look a dot can have: radii 2 to 5, three colours, brightness 50 to 255.
constexpr int kLooks = 4 * 3 * 206;
constexpr int kSheetColumns = 64;

// A sprite's side in the screen's pixels: the oval, 2r across at that ratio, and a pixel of
// room for its soft edge on each side.
int sprite_side(int r, qreal ratio) {
    return static_cast<int>(std::ceil(2 * r * ratio)) + 2;
}

// The part of the canvas (half-open) that a dot's sprite can touch on the screen. The
// sprite's oval starts at the screen pixel nearest to the dot's corner, and its soft edge ends
// within the screen pixel that holds the dot's far side. Qt rounds each corner of a repaint
// rectangle to the nearest screen pixel too, so one canvas pixel on each side is room enough
// at any pixel ratio of 1 or more.
Box painted_box(const Box& dot) {
    return {dot.x1 - 1, dot.y1 - 1, dot.x2 + 1, dot.y2 + 1};
}

QRect to_rect(const Box& b) {
    return {b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
}

}  // namespace

DotCanvas::DotCanvas(QWidget* parent, std::unique_ptr<RandomSource> random)
    : QWidget(parent), field_(std::move(random)), pixel_ratio_(devicePixelRatioF()) {
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent fills every pixel it is given
    setFocusPolicy(Qt::NoFocus);
    tick_.setSingleShot(true);
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, [this] { animate_dots(); });
    resize_after_.setSingleShot(true);
    // Precise: a coarse timer may fire up to 5 % early, before the resize has settled.
    resize_after_.setTimerType(Qt::PreciseTimer);
    resize_after_.setInterval(kResizeSettleMs);
    connect(&resize_after_, &QTimer::timeout, this, [this] { do_create_dots(); });
}

void DotCanvas::note_painted_boxes() {
    painted_.clear();
    painted_.reserve(field_.dots().size());
    for (const Dot& d : field_.dots()) {
        painted_.push_back(painted_box(d.dot));
    }
}

void DotCanvas::create_dots() {
    field_.create_dots(canvas_size());
    note_painted_boxes();
    update();
}

void DotCanvas::animate_dots() {
    // Every dot changes colour on every tick, so what needs repainting is each dot's place as
    // last painted and its new one: a few rectangles, merged where that is cheaper. Ticks
    // with no paint between them add up their regions in Qt, so the next paint still covers
    // where the dots were when last painted.
    field_.animate_dots(canvas_size());
    std::vector<Box> changed = std::move(painted_);
    note_painted_boxes();
    changed.insert(changed.end(), painted_.begin(), painted_.end());
    last_update_ = repaint_region(changed, canvas_size(), pixel_ratio_);
    if (!covered_.isEmpty()) {
        last_update_ -= covered_;
    }
    update(last_update_);
    if (!paused_) {
        tick_.start();
    }
}

QRegion DotCanvas::repaint_region(const std::vector<Box>& changed, CanvasSize size,
                                  qreal pixel_ratio, int strip, long long pixels_per_rect) {
    // The costs are the screen's pixels: at a higher pixel ratio a canvas pixel is several,
    // so the strips are thinner and a gap is worth keeping sooner.
    const qreal ratio = std::max<qreal>(1, pixel_ratio);
    const auto bands = banded_cover(
        changed, size, std::max(8, static_cast<int>(std::lround(strip / ratio))),
        std::llround(static_cast<double>(pixels_per_rect) / (ratio * ratio)));
    std::vector<QRect> rects;
    rects.reserve(bands.size());
    for (const Box& b : bands) {
        rects.push_back(to_rect(b));
    }
    // Already banded, so the region takes them in one go.
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

void DotCanvas::set_paused(bool paused) {
    paused_ = paused;
    if (paused_) {
        tick_.stop();
    } else if (!tick_.isActive()) {
        tick_.start();
    }
}

void DotCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter{this};
    // Painted in the device's own pixels, so that each sprite lands on whole pixels at any
    // ratio: the canvas's point (x, y) is at origin + (x, y) * scale there.
    const QTransform to_device = painter.deviceTransform();
    const QPointF origin = to_device.map(QPointF{0, 0});
    const qreal sx = to_device.m11();
    const qreal sy = to_device.m22();
    if (sx != pixel_ratio_) {
        pixel_ratio_ = sx;
        sprites_ = QImage{};
        sprite_cells_.clear();
    }
    painter.setWorldTransform(to_device.inverted());

    const QRect area = to_device.mapRect(QRectF{event->rect()}).toAlignedRect();
    // Qt clips every call to the region asked for.
    painter.fillRect(area, palette_color(theme::bg_color));
    for (const Dot& d : field_.dots()) {
        // Rounded as Qt rounds the corners of the region it paints.
        const QPoint at{qRound(origin.x() + d.dot.x1 * sx) - 1, qRound(origin.y() + d.dot.y1 * sy) - 1};
        const int side = sprite_side(d.r, sx);
        if (QRect{at, QSize{side, side}}.intersects(area)) {
            painter.drawImage(at, sprites_, sprite(d));
        }
    }
}

QRect DotCanvas::sprite(const Dot& d) {
    const std::uint32_t key = (static_cast<std::uint32_t>(d.r) << 24U) |
                              (qRgb(d.fill.red, d.fill.green, d.fill.blue) & 0xffffffU);
    if (const auto found = sprite_cells_.find(key); found != sprite_cells_.end()) {
        return found->second;
    }
    if (sprites_.isNull() || sprite_cells_.size() == static_cast<std::size_t>(kLooks)) {
        // One cell per look, each the largest sprite's size, drawn the first time its look is
        // asked for (a few seconds of animation ask for nearly every look).
        cell_ = sprite_side(kLargestRadius, pixel_ratio_);
        const int rows = (kLooks + kSheetColumns - 1) / kSheetColumns;
        sprites_ = QImage{kSheetColumns * cell_, rows * cell_, QImage::Format_ARGB32_Premultiplied};
        sprite_cells_.clear();
    }
    const int n = static_cast<int>(sprite_cells_.size());
    const int side = sprite_side(d.r, pixel_ratio_);
    const QRect cell{(n % kSheetColumns) * cell_, (n / kSheetColumns) * cell_, side, side};
    {
        QPainter painter{&sprites_};
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(cell, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor{d.fill.red, d.fill.green, d.fill.blue});
        const qreal across = 2 * d.r * pixel_ratio_;
        painter.drawEllipse(QRectF(cell.x() + 1, cell.y() + 1, across, across));
    }
    sprite_cells_.emplace(key, cell);
    return cell;
}

void DotCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    on_canvas_configure(event->size().width(), event->size().height());
}

void DotCanvas::on_canvas_configure(int width, int height) {
    if (field_.on_canvas_configure({width, height})) {
        resize_after_.start();  // restarting cancels the pending adjustment
    }
}

void DotCanvas::do_create_dots() {
    create_dots();
}

}  // namespace zinth
