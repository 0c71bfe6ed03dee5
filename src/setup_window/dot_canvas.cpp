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

// Whether the canvas maps onto the device by a whole scale and a whole shift, so that every
// box lands on whole pixels just as the region it is painted in does.
bool whole_pixels(const QTransform& device) {
    const qreal ratio = std::round(device.m11());
    return device.type() <= QTransform::TxScale && ratio >= 1 && device.m11() == ratio &&
           device.m22() == ratio && device.dx() == std::round(device.dx()) &&
           device.dy() == std::round(device.dy());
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
    last_update_ = repaint_region(changed, canvas_size(), devicePixelRatioF());
    if (!covered_.isEmpty()) {
        last_update_ -= covered_;
    }
    update(last_update_);
    tick_pending_paint_ = true;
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
    // The raster engine paints into an image (the window's backing store, or one rendered
    // into). The dots go straight into it: no painter call per dot.
    QPaintDevice* device = painter.paintEngine()->paintDevice();
    if (device != nullptr && device->devType() == QInternal::Image) {
        const QTransform to_device = painter.deviceTransform();
        const QRegion asked = to_device.map(event->region());
        const QRegion system = painter.paintEngine()->systemClip();
        // A paint of just what the last tick asked for, with nothing kept out of it, may
        // trust the rest of the picture: only the dots' old and new places are painted. Any
        // other (the first, an expose, a resize, a widget above cutting into it) paints its
        // region whole, less what the system keeps out of it.
        const bool after_tick = tick_pending_paint_ && !paint_whole_ &&
                                event->region() == last_update_ &&
                                (system.isEmpty() || system == asked) && whole_pixels(to_device);
        tick_pending_paint_ = false;
        paint_whole_ = false;
        QImage& target = *static_cast<QImage*>(device);
        if (after_tick) {
            paint_after_tick(target, to_device);
        } else {
            paint_whole(target, to_device, system.isEmpty() ? asked : asked & system);
        }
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

// color * a + dst * (255 - a), divided by 255 and rounded, two channels at once.
inline QRgb blended(QRgb dst, QRgb color, std::uint32_t a) {
    const std::uint32_t keep = 255 - a;
    std::uint32_t rb = (color & 0xff00ffU) * a + (dst & 0xff00ffU) * keep;
    std::uint32_t g = (color & 0x00ff00U) * a + (dst & 0x00ff00U) * keep;
    rb = ((rb + ((rb >> 8U) & 0xff00ffU) + 0x800080U) >> 8U) & 0xff00ffU;
    g = ((g + ((g >> 8U) & 0x00ff00U) + 0x008000U) >> 8U) & 0x00ff00U;
    return 0xff000000U | rb | g;
}

// Lays `color` over the opaque image through a coverage mask placed at `at`, within `clip`:
// the solid middle of each row is filled, only its soft ends are blended.
void blend_through(uchar* bits, qsizetype stride, const DotMask& mask, QPoint at, const QRect& clip,
                   QRgb color) {
    const QRect target = QRect{at, mask.coverage.size()}.intersected(clip);
    if (target.isEmpty()) {
        return;
    }
    const QRgb solid = 0xff000000U | color;
    const uchar* coverage_bits = mask.coverage.constBits();
    const qsizetype coverage_stride = mask.coverage.bytesPerLine();
    const int left = target.left();
    const int right = target.right() + 1;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        const DotMask::Row& row = mask.rows[static_cast<std::size_t>(y - at.y())];
        const int begin = std::max(at.x() + row.begin, left);
        const int end = std::min(at.x() + row.end, right);
        if (begin >= end) {
            continue;
        }
        const int solid_begin = std::clamp(at.x() + row.solid_begin, begin, end);
        const int solid_end = std::clamp(at.x() + row.solid_end, solid_begin, end);
        auto* dst = reinterpret_cast<QRgb*>(bits + y * stride);
        const uchar* coverage = coverage_bits + (y - at.y()) * coverage_stride - at.x();
        for (int x = begin; x < solid_begin; ++x) {
            dst[x] = blended(dst[x], color, coverage[x]);
        }
        std::fill(dst + solid_begin, dst + solid_end, solid);
        for (int x = solid_end; x < end; ++x) {
            dst[x] = blended(dst[x], color, coverage[x]);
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

// The canvas's pixel ratio on a device it maps onto whole pixels.
int pixel_ratio(const QTransform& device) {
    return std::max(1, static_cast<int>(std::lround(device.m11())));
}

void fill(uchar* bits, qsizetype stride, const QRect& area, QRgb color) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + area.left(), line + area.right() + 1, color);
    }
}

}  // namespace

void DotCanvas::paint_whole(QImage& target, const QTransform& device, const QRegion& region) {
    const int ratio = pixel_ratio(device);
    const QRect image_rect = target.rect();
    const QRgb background = palette_color(theme::bg_color).rgb();
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const int tallest = (2 * 5 + 2) * ratio;  // a dot's painted box at the largest radius

    const auto& dots = field_.dots();
    new_boxes_.clear();
    for (const Dot& d : dots) {
        new_boxes_.push_back(device.mapRect(to_rect(painted_box(d.dot))));
    }
    index_by_top(new_by_top_, new_boxes_);
    for (const QRect& rect : region) {
        const QRect clip = rect.intersected(image_rect);
        if (clip.isEmpty()) {
            continue;
        }
        fill(bits, stride, clip, background);
        // Every dot that meets the rectangle, in list order, so that where dots overlap the
        // later one lies on top.
        meeting(here_, new_by_top_, new_boxes_, tallest, clip);
        for (const std::size_t i : here_) {
            const Dot& d = dots[i];
            blend_through(bits, stride, mask(d.r, ratio), new_boxes_[i].topLeft(), clip,
                          qRgb(d.fill.red, d.fill.green, d.fill.blue));
        }
    }
}

void DotCanvas::paint_after_tick(QImage& target, const QTransform& device) {
    const int ratio = pixel_ratio(device);
    const QRect canvas = device.mapRect(rect()).intersected(target.rect());
    const QRect form = covered_.isEmpty() ? QRect{} : device.mapRect(covered_);
    const QRgb background = palette_color(theme::bg_color).rgb();
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    // The tick's region holds every dot's old and new box on the canvas, less the form: each
    // box is painted as it is, no region consulted, except the few that reach under the form.
    // `b` lies on the canvas.
    const auto each_part = [&](const QRect& b, const auto& paint) {
        const QRect under = b.intersected(form);
        if (under.isEmpty()) {
            paint(b);
            return;
        }
        // The box less the form: the rows above and below it, then the parts beside it.
        if (b.top() < under.top()) {
            paint(QRect{b.topLeft(), QPoint{b.right(), under.top() - 1}});
        }
        if (under.bottom() < b.bottom()) {
            paint(QRect{QPoint{b.left(), under.bottom() + 1}, b.bottomRight()});
        }
        if (b.left() < under.left()) {
            paint(QRect{QPoint{b.left(), under.top()}, QPoint{under.left() - 1, under.bottom()}});
        }
        if (under.right() < b.right()) {
            paint(QRect{QPoint{under.right() + 1, under.top()}, QPoint{b.right(), under.bottom()}});
        }
    };
    // A box on the canvas in the image's pixels: the map is a whole scale and shift.
    const QPoint shift{static_cast<int>(device.dx()), static_cast<int>(device.dy())};
    const auto on_device = [&](const Box& b) {
        return QRect{QPoint{b.x1 * ratio, b.y1 * ratio} + shift,
                     QSize{(b.x2 - b.x1) * ratio, (b.y2 - b.y1) * ratio}};
    };
    const auto clear = [&](const Box& b) {
        const QRect box = on_device(b).intersected(canvas);
        if (!box.isEmpty()) {
            each_part(box, [&](const QRect& part) { fill(bits, stride, part, background); });
        }
    };
    const auto& dots = field_.dots();
    const auto draw = [&](std::size_t i) {
        const Dot& d = dots[i];
        const QRect box = on_device(painted_[i]);
        const QRect on_canvas = box.intersected(canvas);
        if (on_canvas.isEmpty()) {
            return;
        }
        const DotMask& m = mask(d.r, ratio);
        const QRgb color = qRgb(d.fill.red, d.fill.green, d.fill.blue);
        each_part(on_canvas, [&](const QRect& part) {
            blend_through(bits, stride, m, box.topLeft(), part, color);
        });
    };
    // A dot whose old and new places no other dot's reach is painted in one go, its old
    // place cleared and the dot drawn while those rows are still in the cache.
    mark_alone();
    for (std::size_t i = 0; i < dots.size(); ++i) {
        if (alone_[i]) {
            clear(cleared_[i]);
            draw(i);
        }
    }
    // The others: where they were goes back to the background first; then each, in list
    // order so that where dots overlap the later one lies on top, as on a whole repaint.
    // Anywhere else in the region no dot was or is, so it holds the background already.
    for (std::size_t i = 0; i < cleared_.size(); ++i) {
        if (i >= alone_.size() || !alone_[i]) {
            clear(cleared_[i]);
        }
    }
    for (std::size_t i = 0; i < dots.size(); ++i) {
        if (!alone_[i]) {
            draw(i);
        }
    }
}

void DotCanvas::mark_alone() {
    const std::size_t count = field_.dots().size();
    alone_.assign(count, false);
    if (cleared_.size() != count || painted_.size() != count) {
        return;  // the old places are not one per dot: none is painted alone
    }
    // Each dot's old and new places together, counted into a grid of cells: a dot is alone
    // when no other dot's places reach any of its cells.
    constexpr int kCell = 16;
    const int columns = std::max(1, width()) / kCell + 1;
    const int rows = std::max(1, height()) / kCell + 1;
    crowding_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0);
    const auto each_cell = [&](std::size_t i, const auto& visit) {
        const Box& a = cleared_[i];
        const Box& b = painted_[i];
        const int x1 = std::clamp(std::min(a.x1, b.x1) / kCell, 0, columns - 1);
        const int x2 = std::clamp((std::max(a.x2, b.x2) - 1) / kCell, 0, columns - 1);
        const int y1 = std::clamp(std::min(a.y1, b.y1) / kCell, 0, rows - 1);
        const int y2 = std::clamp((std::max(a.y2, b.y2) - 1) / kCell, 0, rows - 1);
        for (int y = y1; y <= y2; ++y) {
            for (int x = x1; x <= x2; ++x) {
                visit(crowding_[static_cast<std::size_t>(y * columns + x)]);
            }
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        each_cell(i, [](std::uint8_t& n) { n = static_cast<std::uint8_t>(std::min(n + 1, 2)); });
    }
    for (std::size_t i = 0; i < count; ++i) {
        bool alone = true;
        each_cell(i, [&](std::uint8_t& n) { alone = alone && n == 1; });
        alone_[i] = alone;
    }
}

const DotMask& DotCanvas::mask(int r, int pixel_ratio) {
    if (pixel_ratio != masks_ratio_) {
        masks_.assign(4, DotMask{});  // radii 2 to 5
        masks_ratio_ = pixel_ratio;
    }
    DotMask& m = masks_[static_cast<std::size_t>(std::clamp(r, 2, 5) - 2)];
    if (m.coverage.isNull()) {
        // The oval's box, 2r across, with a pixel of room on each side for its soft edge,
        // in the target's own pixels.
        const int side = (2 * r + 2) * pixel_ratio;
        QImage image{side, side, QImage::Format_Alpha8};
        image.fill(Qt::transparent);
        {
            QPainter painter{&image};
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            painter.scale(pixel_ratio, pixel_ratio);
            painter.drawEllipse(QRectF(1, 1, 2 * r, 2 * r));
        }
        m.rows.clear();
        for (int y = 0; y < side; ++y) {
            const uchar* line = image.constScanLine(y);
            DotMask::Row row{side, side, side, side};
            for (int x = 0; x < side; ++x) {
                if (line[x] != 0) {
                    row.begin = std::min(row.begin, x);
                    row.end = x + 1;
                }
            }
            // Full coverage from the first fully covered pixel to the last, if every pixel
            // between them is: an oval's row is; anything else is blended pixel by pixel.
            const uchar* first = std::find(line, line + side, uchar{255});
            if (first != line + side) {
                const uchar* last = std::find(std::make_reverse_iterator(line + side),
                                              std::make_reverse_iterator(first), uchar{255})
                                        .base();
                if (std::all_of(first, last, [](uchar a) { return a == 255; })) {
                    row.solid_begin = static_cast<int>(first - line);
                    row.solid_end = static_cast<int>(last - line);
                }
            }
            if (row.solid_begin == side) {
                row.solid_begin = row.solid_end = row.end;
            }
            m.rows.push_back(row);
        }
        m.coverage = std::move(image);
    }
    return m;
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
