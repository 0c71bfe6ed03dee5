#include "setup_window/dot_canvas.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "setup_window/style.h"
#include "setup_window/theme.h"

namespace zinth {

namespace {

QColor to_qcolor(Rgb c) {
    return QColor{c.red, c.green, c.blue};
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
    update();
}

void DotCanvas::animate_dots() {
    const auto& dots = field_.dots();
    changed_.clear();
    changed_.reserve(dots.size() * 2);
    for (const Dot& d : dots) {
        changed_.push_back(painted_box(d.dot));
    }
    field_.animate_dots(canvas_size());
    for (const Dot& d : dots) {
        changed_.push_back(painted_box(d.dot));
    }

    // Every dot changes colour on every tick, so what needs repainting is each dot's old and
    // new place. Whole grid tiles, merged into bands, make a region Qt can take in one go.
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
    tick_.start();
}

void DotCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter{this};
    const QColor background = palette_color(theme::bg_color);
    for (const QRect& r : event->region()) {
        painter.fillRect(r, background);
    }
    const QRect area = event->rect();
    for (const Dot& d : field_.dots()) {
        const Box b = painted_box(d.dot);
        if (!area.intersects(QRect{QPoint{b.x1, b.y1}, QPoint{b.x2, b.y2}})) {
            continue;
        }
        painter.drawImage(QPoint{b.x1, b.y1}, sprite(d.r, d.fill));
    }
}

const QImage& DotCanvas::sprite(int r, Rgb fill) {
    const auto key =
        static_cast<std::uint32_t>(r) << 24U | static_cast<std::uint32_t>(fill.red) << 16U |
        static_cast<std::uint32_t>(fill.green) << 8U | static_cast<std::uint32_t>(fill.blue);
    auto found = sprites_.find(key);
    if (found == sprites_.end()) {
        // The oval's box, 2r across, with a pixel of room for the antialiased edge.
        QImage image{2 * r + 2, 2 * r + 2, QImage::Format_ARGB32_Premultiplied};
        image.fill(Qt::transparent);
        QPainter painter{&image};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(to_qcolor(fill));
        painter.drawEllipse(QRectF(1, 1, 2 * r, 2 * r));
        found = sprites_.emplace(key, std::move(image)).first;
    }
    return found->second;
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
