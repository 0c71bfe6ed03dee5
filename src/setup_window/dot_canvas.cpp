#include "setup_window/dot_canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "setup_window/theme.h"

namespace zinth {

namespace {

constexpr int kSmallestRadius = 2;
constexpr int kLargestRadius = 5;
constexpr int kDimmest = 50;
constexpr int kLevels = 255 - kDimmest + 1;
// Every look a dot can have: radii 2 to 5, three colours, brightness 50 to 255.
constexpr int kLooks = (kLargestRadius - kSmallestRadius + 1) * 3 * kLevels;
constexpr int kSheetColumns = 64;

// A sprite's side in the screen's pixels: the oval, 2r across at that ratio, and a pixel of
// room for its soft edge on each side.
int sprite_side(int r, qreal ratio) {
    return static_cast<int>(std::ceil(2 * r * ratio)) + 2;
}

int color_index(const Rgb& color) {
    for (std::size_t i = 0; i < base_colors.size(); ++i) {
        if (base_colors[i] == color) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// The look a dot shows now: its radius, its colour and the brightness its fill has (a new
// dot shows its colour at full brightness until its first tick).
int look_index(const Dot& d) {
    const int level = d.fill == d.color ? 255 : d.alpha;
    return ((d.r - kSmallestRadius) * 3 + color_index(d.color)) * kLevels +
           (std::clamp(level, kDimmest, 255) - kDimmest);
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
    : QWidget(parent),
      field_(std::move(random)),
      pixel_ratio_(devicePixelRatioF()),
      background_(palette_color(theme::bg_color)) {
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
    // Now, while the window is still hidden: the first paints then cost what later ones do.
    draw_sprites(pixel_ratio_);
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
    // Room for both places of every dot, so that the ticks need none of their own.
    changed_.reserve(2 * painted_.size());
    update();
}

void DotCanvas::animate_dots() {
    // Every dot changes colour on every tick, so what needs repainting is each dot's place as
    // last painted and its new one: a few rectangles, merged where that is cheaper. Ticks
    // with no paint between them add up their regions in Qt, so the next paint still covers
    // where the dots were when last painted.
    field_.animate_dots(canvas_size());
    changed_.assign(painted_.begin(), painted_.end());
    note_painted_boxes();
    changed_.insert(changed_.end(), painted_.begin(), painted_.end());
    find_bands();
    // One rectangle at a time: a region made for the call would be allocated on every tick.
    for (const Box& b : bands_) {
        update(to_rect(b));
    }
    if (!paused_) {
        tick_.start();
    }
}

void DotCanvas::find_bands() {
    // The costs are the screen's pixels: at a higher pixel ratio a canvas pixel is several,
    // so the strips are thinner and a gap is worth keeping sooner.
    const qreal ratio = std::max<qreal>(1, pixel_ratio_);
    const Box covered = covered_.isEmpty()
                            ? Box{}
                            : Box{covered_.left(), covered_.top(), covered_.left() + covered_.width(),
                                  covered_.top() + covered_.height()};
    banded_cover(changed_, canvas_size(), std::max(8, static_cast<int>(std::lround(kStrip / ratio))),
                 std::llround(static_cast<double>(kPixelsPerRect) / (ratio * ratio)), covered,
                 scratch_, bands_);
}

QRegion DotCanvas::last_update_region() const {
    std::vector<QRect> rects;
    rects.reserve(bands_.size());
    for (const Box& b : bands_) {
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
    paint(painter, event->rect());
}

void DotCanvas::paint(QPainter& painter, const QRect& canvas_area) {
    // Painted in the device's own pixels, so that each sprite lands on whole pixels at any
    // ratio: the canvas's point (x, y) is at origin + (x, y) * scale there.
    const QTransform given = painter.worldTransform();
    const QTransform to_device = painter.deviceTransform();
    const QPointF origin = to_device.map(QPointF{0, 0});
    const qreal sx = to_device.m11();
    const qreal sy = to_device.m22();
    if (sx != pixel_ratio_) {
        draw_sprites(sx);  // the window went to a screen of another scale
    }
    painter.setWorldTransform(to_device.inverted());

    const QRect area = to_device.mapRect(QRectF{canvas_area}).toAlignedRect();
    // Qt clips every call to the region asked for.
    painter.fillRect(area, background_);
    for (const Dot& d : field_.dots()) {
        // Rounded as Qt rounds the corners of the region it paints.
        const QPoint at{qRound(origin.x() + d.dot.x1 * sx) - 1, qRound(origin.y() + d.dot.y1 * sy) - 1};
        const int side = sprite_side(d.r, sx);
        if (QRect{at, QSize{side, side}}.intersects(area)) {
            painter.drawImage(at, sprites_, sprite(d));
        }
    }
    painter.setWorldTransform(given);
}

const QRect& DotCanvas::sprite(const Dot& d) const {
    return sprite_cells_[static_cast<std::size_t>(look_index(d))];
}

void DotCanvas::draw_sprites(qreal ratio) {
    pixel_ratio_ = ratio;
    // The looks of one radius in rows of their own, each row as tall as that radius needs.
    const int per_radius_rows = (3 * kLevels + kSheetColumns - 1) / kSheetColumns;
    int sheet_height = 0;
    for (int r = kSmallestRadius; r <= kLargestRadius; ++r) {
        sheet_height += per_radius_rows * sprite_side(r, ratio);
    }
    sprites_ = QImage{kSheetColumns * sprite_side(kLargestRadius, ratio), sheet_height,
                      QImage::Format_ARGB32_Premultiplied};
    sprites_.fill(Qt::transparent);
    sprite_cells_.assign(static_cast<std::size_t>(kLooks), QRect{});
    QPainter painter{&sprites_};
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    int top = 0;
    for (int r = kSmallestRadius; r <= kLargestRadius; ++r) {
        const int side = sprite_side(r, ratio);
        const qreal across = 2 * r * ratio;
        for (int color = 0; color < 3; ++color) {
            for (int level = kDimmest; level <= 255; ++level) {
                const int n = color * kLevels + (level - kDimmest);
                const QRect cell{(n % kSheetColumns) * side, top + (n / kSheetColumns) * side,
                                 side, side};
                const Rgb fill = faded(base_colors[static_cast<std::size_t>(color)], level);
                painter.setBrush(QColor{fill.red, fill.green, fill.blue});
                painter.drawEllipse(QRectF(cell.x() + 1, cell.y() + 1, across, across));
                sprite_cells_[static_cast<std::size_t>(((r - kSmallestRadius) * 3 + color) * kLevels +
                                                       (level - kDimmest))] = cell;
            }
        }
        top += per_radius_rows * side;
    }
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
