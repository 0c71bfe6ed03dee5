#include "setup_window/dot_canvas.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

#include "setup_window/theme.h"

namespace zinth {

namespace {

// The pixels a dot's oval can touch, antialiased edge included: its box and one more pixel
// around it, half-open.
Box painted_box(const Box& b) {
    return {b.x1 - 1, b.y1 - 1, b.x2 + 1, b.y2 + 1};
}

QRect to_rect(const Box& b) {
    return {b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1};
}

}  // namespace

DotCanvas::DotCanvas(QWidget* parent, std::unique_ptr<RandomSource> random)
    : QWidget(parent), field_(std::move(random)) {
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

void DotCanvas::create_dots() {
    field_.create_dots(canvas_size());
    painted_.clear();
    for (const Dot& d : field_.dots()) {
        painted_.push_back(painted_box(d.dot));
    }
    update();
}

void DotCanvas::animate_dots() {
    // Every dot changes colour on every tick, so what needs repainting is each dot's place as
    // last painted and its new one: a few rectangles, merged where that is cheaper.
    field_.animate_dots(canvas_size());
    std::vector<Box> changed = std::move(painted_);
    // Where the dots stood when last painted: cleared on the next paint. When ticks come
    // with no paint between them (the window hidden, say), the next paint repaints its
    // region whole instead.
    if (tick_pending_paint_) {
        paint_whole_ = true;
        cleared_.clear();
    } else {
        cleared_ = changed;
    }
    painted_.clear();
    painted_.reserve(field_.dots().size());
    for (const Dot& d : field_.dots()) {
        painted_.push_back(painted_box(d.dot));
        changed.push_back(painted_.back());
    }
    // The costs are the screen's pixels: at a higher pixel ratio a canvas pixel is several,
    // so the strips are thinner and a gap is worth keeping sooner.
    const qreal ratio = std::max<qreal>(1, devicePixelRatioF());
    const int strip = std::max(8, static_cast<int>(std::lround(kStrip / ratio)));
    const auto pixels_per_rect = std::llround(static_cast<double>(kPixelsPerRect) / (ratio * ratio));
    const auto bands = banded_cover(changed, canvas_size(), strip, pixels_per_rect);
    std::vector<QRect> rects;
    rects.reserve(bands.size());
    for (const Box& b : bands) {
        rects.push_back(to_rect(b));
    }
    // Already banded, so the region takes them in one go.
    last_update_ = QRegion{};
    last_update_.setRects(rects.data(), static_cast<int>(rects.size()));
    if (!covered_.isEmpty()) {
        last_update_ -= covered_;
    }
    update(last_update_);
    tick_pending_paint_ = true;
    if (!paused_) {
        tick_.start();
    }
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
    // The raster engine paints into an image (the window's backing store, or one rendered
    // into). The dots go straight into it: no painter call per dot.
    QPaintDevice* device = painter.paintEngine()->paintDevice();
    if (device != nullptr && device->devType() == QInternal::Image) {
        const QTransform to_device = painter.deviceTransform();
        // Only what this paint may touch: its region, less what the system keeps out of it
        // (a widget above the canvas, say).
        QRegion region = to_device.map(event->region());
        const QRegion system = painter.paintEngine()->systemClip();
        if (!system.isEmpty()) {
            region &= system;
        }
        // A paint of just what the last tick asked for may trust the rest of the picture;
        // any other (the first, an expose, a resize) paints its region whole.
        const bool after_tick =
            tick_pending_paint_ && !paint_whole_ && event->region() == last_update_;
        tick_pending_paint_ = false;
        paint_whole_ = false;
        paint_into(*static_cast<QImage*>(device), to_device, region, after_tick);
        return;
    }
    // Any other device: the same picture through the painter.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const QRect& r : event->region()) {
        painter.fillRect(r, palette_color(theme::bg_color));
    }
    for (const Dot& d : field_.dots()) {
        painter.setBrush(QColor{d.fill.red, d.fill.green, d.fill.blue});
        painter.drawEllipse(QRectF(d.dot.x1, d.dot.y1, 2 * d.r, 2 * d.r));
    }
}

namespace {

// Lays `color` over the opaque image through a coverage mask placed at `at`, within `clip`.
void blend_through(QImage& image, const QImage& mask, QPoint at, const QRect& clip, QRgb color) {
    const QRect target = QRect{at, mask.size()}.intersected(clip);
    const std::uint32_t color_rb = color & 0xff00ffU;
    const std::uint32_t color_g = color & 0x00ff00U;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = target.top(); y <= target.bottom(); ++y) {
        auto* dst = reinterpret_cast<QRgb*>(bits + y * stride);
        const uchar* coverage = mask.constScanLine(y - at.y());
        for (int x = target.left(); x <= target.right(); ++x) {
            const std::uint32_t a = coverage[x - at.x()];
            if (a == 255) {
                dst[x] = 0xff000000U | color;
            } else if (a != 0) {
                // color * a + dst * (255 - a), divided by 255 and rounded, two channels at once.
                const std::uint32_t keep = 255 - a;
                std::uint32_t rb = color_rb * a + (dst[x] & 0xff00ffU) * keep;
                std::uint32_t g = color_g * a + (dst[x] & 0x00ff00U) * keep;
                rb = ((rb + ((rb >> 8U) & 0xff00ffU) + 0x800080U) >> 8U) & 0xff00ffU;
                g = ((g + ((g >> 8U) & 0x00ff00U) + 0x008000U) >> 8U) & 0x00ff00U;
                dst[x] = 0xff000000U | rb | g;
            }
        }
    }
}

}  // namespace

namespace {

// Boxes in device pixels, by the row they start on, so that a rectangle finds those that
// meet it quickly: the (row, index) pairs sorted, and the tallest box's height.
void index_by_top(std::vector<std::pair<int, std::size_t>>& by_top, const std::vector<QRect>& boxes) {
    by_top.clear();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        by_top.emplace_back(boxes[i].top(), i);
    }
    std::sort(by_top.begin(), by_top.end());
}

// The indices, in list order, of the boxes that meet `clip`.
void meeting(std::vector<std::size_t>& out, const std::vector<std::pair<int, std::size_t>>& by_top,
             const std::vector<QRect>& boxes, int tallest, const QRect& clip) {
    out.clear();
    for (auto it = std::lower_bound(by_top.begin(), by_top.end(),
                                    std::pair{clip.top() - tallest, std::size_t{0}});
         it != by_top.end() && it->first <= clip.bottom(); ++it) {
        if (boxes[it->second].intersects(clip)) {
            out.push_back(it->second);
        }
    }
    std::sort(out.begin(), out.end());
}

void fill(uchar* bits, qsizetype stride, const QRect& area, QRgb color) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + area.left(), line + area.right() + 1, color);
    }
}

}  // namespace

void DotCanvas::paint_into(QImage& target, const QTransform& device, const QRegion& region,
                           bool after_tick) {
    const int ratio = std::max(1, static_cast<int>(std::lround(device.m11())));
    const QRect image_rect = target.rect();
    const QRgb background = palette_color(theme::bg_color).rgb();
    // Every scan line is fetched once per pass: QImage::scanLine() checks for sharing.
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const int tallest = (2 * 5 + 2) * ratio;  // a dot's painted box at the largest radius

    const auto& dots = field_.dots();
    new_boxes_.clear();
    for (const Dot& d : dots) {
        new_boxes_.push_back(device.mapRect(to_rect(painted_box(d.dot))));
    }
    index_by_top(new_by_top_, new_boxes_);
    if (after_tick) {
        old_boxes_.clear();
        for (const Box& b : cleared_) {
            old_boxes_.push_back(device.mapRect(to_rect(b)));
        }
        index_by_top(old_by_top_, old_boxes_);
    }

    for (const QRect& rect : region) {
        const QRect clip = rect.intersected(image_rect);
        if (clip.isEmpty()) {
            continue;
        }
        if (after_tick) {
            // The rest of the picture holds between ticks: only where the dots were is
            // cleared, and the gaps the region spans are left as they are.
            meeting(here_, old_by_top_, old_boxes_, tallest, clip);
            for (const std::size_t i : here_) {
                fill(bits, stride, old_boxes_[i].intersected(clip), background);
            }
        } else {
            fill(bits, stride, clip, background);
        }
        // Every dot that meets the rectangle, in list order, so that where dots overlap the
        // later one lies on top, as on a whole repaint.
        meeting(here_, new_by_top_, new_boxes_, tallest, clip);
        for (const std::size_t i : here_) {
            const Dot& d = dots[i];
            blend_through(target, mask(d.r, ratio), new_boxes_[i].topLeft(), clip,
                          qRgb(d.fill.red, d.fill.green, d.fill.blue));
        }
    }
}

const QImage& DotCanvas::mask(int r, int pixel_ratio) {
    if (pixel_ratio != masks_ratio_) {
        masks_.assign(4, QImage{});  // radii 2 to 5
        masks_ratio_ = pixel_ratio;
    }
    QImage& image = masks_[static_cast<std::size_t>(std::clamp(r, 2, 5) - 2)];
    if (image.isNull()) {
        // The oval's box, 2r across, with a pixel of room on each side for its soft edge,
        // in the target's own pixels.
        const int side = (2 * r + 2) * pixel_ratio;
        image = QImage{side, side, QImage::Format_Alpha8};
        image.fill(Qt::transparent);
        QPainter painter{&image};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.scale(pixel_ratio, pixel_ratio);
        painter.drawEllipse(QRectF(1, 1, 2 * r, 2 * r));
    }
    return image;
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
