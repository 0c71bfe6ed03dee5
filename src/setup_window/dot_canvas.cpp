#include "setup_window/dot_canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "setup_window/theme.h"

namespace zinth {

namespace {

// The frame's pixels, fetched once per pass: QImage::scanLine() would check for sharing on
// every line.
struct Pixels {
    uchar* bits;
    qsizetype stride;
    QRect bounds;
    QRgb* line(int y) const { return reinterpret_cast<QRgb*>(bits + y * stride); }
};

Pixels pixels_of(QImage& frame) {
    return {frame.bits(), frame.bytesPerLine(), frame.rect()};
}

// Lays `color` over the opaque frame through a coverage mask (an antialiased oval).
void blit_masked(const Pixels& frame, const QImage& mask, QPoint at, QRgb color) {
    const QRect target = QRect{at, mask.size()}.intersected(frame.bounds);
    const std::uint32_t color_rb = color & 0xff00ffU;
    const std::uint32_t color_g = color & 0x00ff00U;
    for (int y = target.top(); y <= target.bottom(); ++y) {
        QRgb* dst = frame.line(y);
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

void fill_box(const Pixels& frame, const QRect& box, QRgb color) {
    const QRect target = box.intersected(frame.bounds);
    for (int y = target.top(); y <= target.bottom(); ++y) {
        QRgb* line = frame.line(y);
        std::fill(line + target.left(), line + target.right() + 1, color);
    }
}

// The pixels a dot's oval can touch, antialiased edge included.
Box painted_box(const Box& b) {
    return {b.x1 - 1, b.y1 - 1, b.x2 + 1, b.y2 + 1};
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
    resize_after_.setInterval(kResizeSettleMs);
    connect(&resize_after_, &QTimer::timeout, this, [this] { do_create_dots(); });
}

void DotCanvas::create_dots() {
    field_.create_dots(canvas_size());
    redraw_frame();
    update();
}

void DotCanvas::animate_dots() {
    field_.animate_dots(canvas_size());
    frame_stale_ = true;

    // Every dot changes colour on every tick, so what needs repainting is each dot's place as
    // last drawn and its new one. Whole grid tiles, merged into bands, make a region Qt can
    // take in one go.
    changed_ = drawn_;
    for (const Dot& d : field_.dots()) {
        changed_.push_back(painted_box(d.dot));
    }
    const auto tiles = dirty_tiles(changed_, canvas_size(), kTileSize);
    std::vector<QRect> rects;
    rects.reserve(tiles.size());
    for (const Box& t : tiles) {
        rects.emplace_back(QPoint{t.x1, t.y1}, QPoint{t.x2 - 1, t.y2 - 1});
    }
    last_update_ = QRegion{};
    last_update_.setRects(rects.data(), static_cast<int>(rects.size()));
    if (!covered_.isEmpty()) {
        last_update_ -= covered_;
    }
    update(last_update_);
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

const QImage& DotCanvas::frame() {
    bring_frame_up_to_date();
    return frame_;
}

void DotCanvas::paintEvent(QPaintEvent* event) {
    bring_frame_up_to_date();
    // Copies from the frame, one rectangle of the region at a time: a single copy of the
    // region's bounding box under the region's clip is several times slower.
    QPainter painter{this};
    for (const QRect& r : event->region()) {
        painter.drawImage(r.topLeft(), frame_, r);
    }
}

void DotCanvas::bring_frame_up_to_date() {
    if (!frame_stale_) {
        return;
    }
    // The frame changes only where dots were and are: clear every place as last drawn first,
    // then draw every dot anew, so that overlapping dots come out in list order as on a full
    // redraw.
    const QRgb background = palette_color(theme::bg_color).rgb();
    const Pixels frame = pixels_of(frame_);
    for (const Box& b : drawn_) {
        fill_box(frame, QRect{QPoint{b.x1, b.y1}, QPoint{b.x2, b.y2}}, background);
    }
    draw_dots();
}

void DotCanvas::redraw_frame() {
    if (frame_.size() != size()) {
        frame_ = QImage{size().expandedTo({1, 1}), QImage::Format_RGB32};
    }
    frame_.fill(palette_color(theme::bg_color));
    draw_dots();
}

void DotCanvas::draw_dots() {
    const Pixels frame = pixels_of(frame_);
    drawn_.clear();
    for (const Dot& d : field_.dots()) {
        const Box b = painted_box(d.dot);
        blit_masked(frame, mask(d.r), QPoint{b.x1, b.y1},
                    qRgb(d.fill.red, d.fill.green, d.fill.blue));
        drawn_.push_back(b);
    }
    frame_stale_ = false;
}

const QImage& DotCanvas::mask(int r) {
    auto found = masks_.find(r);
    if (found == masks_.end()) {
        // The oval's box, 2r across, with a pixel of room for the antialiased edge.
        QImage image{2 * r + 2, 2 * r + 2, QImage::Format_Alpha8};
        image.fill(Qt::transparent);
        QPainter painter{&image};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QRectF(1, 1, 2 * r, 2 * r));
        found = masks_.emplace(r, std::move(image)).first;
    }
    return found->second;
}

void DotCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redraw_frame();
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
