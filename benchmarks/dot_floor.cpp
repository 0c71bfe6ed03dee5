// The floor for the animation's cost: the same dots (the same model: count, sizes, colours,
// motion and pulse) in a window of their own, drawn the cheapest way found with Qt's public
// API, and nothing else on screen. scripts/bench runs it beside zinth-setup.
//
// Usage: dot_floor WIDTH HEIGHT [--cover full|bands|tiles|dots] [--dots sprites|ellipses]
//                  [--tile N]
//   --cover  what a tick asks to repaint: the whole window (default; one rectangle, so that
//            Qt paints without a region's clip); the dots' old and new places merged into
//            bands (banded_cover, as zinth-setup does, 24 px strips, 1900 px a rectangle);
//            the dirty tiles of a grid, each row's runs of them one rectangle; or each dot's
//            old and new place, one rectangle each.
//   --dots   how a dot is drawn: copied from a sheet of ready sprites, one per look
//            (default), or an antialiased ellipse each time.
#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "setup_window/dot_field.h"

namespace {

enum class Cover { full, bands, tiles, dots };

class Floor final : public QWidget {
  public:
    Floor(int width, int height, Cover cover, bool sprites, int tile)
        : field_(std::make_unique<zinth::SeededRandom>()), cover_(cover), sprites_(sprites),
          tile_(tile) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle("dot-floor");
        resize(width, height);
        field_.create_dots({width, height});
        cols_ = (width + tile_ - 1) / tile_;
        rows_ = (height + tile_ - 1) / tile_;
        dirty_.assign(static_cast<std::size_t>(cols_ * rows_), 0);
        rects_.reserve(dirty_.size());
        tick_.setSingleShot(true);
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(30);
        connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
        tick_.start();
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter{this};
        const QTransform to_device = painter.deviceTransform();
        const qreal s = to_device.m11();
        if (sprites_ && s != ratio_) {
            make_sprites(s);
        }
        const QRect area = event->rect();
        painter.fillRect(area, Qt::black);
        if (sprites_) {
            // In device pixels, so that each sprite is a plain copy at any ratio.
            const QPointF origin = to_device.map(QPointF{0, 0});
            painter.setWorldTransform(to_device.inverted());
            const QRect device_area = to_device.mapRect(QRectF{area}).toAlignedRect();
            for (const zinth::Dot& d : field_.dots()) {
                const QImage& sprite = sprite_for(d);
                const QPoint at{qRound(origin.x() + d.dot.x1 * s) - 1,
                                qRound(origin.y() + d.dot.y1 * s) - 1};
                if (QRect{at, sprite.size()}.intersects(device_area)) {
                    painter.drawImage(at, sprite);
                }
            }
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            for (const zinth::Dot& d : field_.dots()) {
                const QRect box{d.dot.x1, d.dot.y1, d.dot.x2 - d.dot.x1, d.dot.y2 - d.dot.y1};
                if (box.adjusted(-1, -1, 1, 1).intersects(area)) {
                    painter.setBrush(QColor{d.fill.red, d.fill.green, d.fill.blue});
                    painter.drawEllipse(box);
                }
            }
        }
    }

  private:
    static int key(int r, const zinth::Rgb& c) {
        return (r << 24) | (c.red << 16) | (c.green << 8) | c.blue;
    }
    const QImage& sprite_for(const zinth::Dot& d) { return looks_[key(d.r, d.fill)]; }

    // Every look a dot can take (radius 2 to 5, three colours, brightness 50 to 255), drawn
    // once before the first frame.
    void make_sprites(qreal s) {
        ratio_ = s;
        looks_.clear();
        for (int r = 2; r <= 5; ++r) {
            for (const zinth::Rgb& base : zinth::base_colors) {
                for (int alpha = 50; alpha <= 255; ++alpha) {
                    const zinth::Rgb c = zinth::faded(base, alpha);
                    const int side = static_cast<int>(std::ceil(2 * r * s)) + 2;
                    QImage image{side, side, QImage::Format_ARGB32_Premultiplied};
                    image.fill(Qt::transparent);
                    QPainter p{&image};
                    p.setRenderHint(QPainter::Antialiasing);
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor{c.red, c.green, c.blue});
                    p.drawEllipse(QRectF{1, 1, 2 * r * s, 2 * r * s});
                    looks_.insert(key(r, c), image);
                }
                looks_.insert(key(r, base), looks_.value(key(r, zinth::faded(base, 255))));
            }
        }
    }

    void mark(const zinth::Box& b) {
        const int x1 = std::max(0, (b.x1 - 1) / tile_);
        const int y1 = std::max(0, (b.y1 - 1) / tile_);
        const int x2 = std::min(cols_ - 1, (b.x2 + 1) / tile_);
        const int y2 = std::min(rows_ - 1, (b.y2 + 1) / tile_);
        for (int y = y1; y <= y2; ++y) {
            std::memset(&dirty_[static_cast<std::size_t>(y * cols_ + x1)], 1,
                        static_cast<std::size_t>(std::max(0, x2 - x1 + 1)));
        }
    }

    void tick() {
        const zinth::CanvasSize size{width(), height()};
        if (cover_ == Cover::full) {
            field_.animate_dots(size);
            update();
        } else if (cover_ == Cover::bands) {
            boxes_.clear();
            for (const zinth::Dot& d : field_.dots()) {
                boxes_.push_back({d.dot.x1 - 1, d.dot.y1 - 1, d.dot.x2 + 1, d.dot.y2 + 1});
            }
            field_.animate_dots(size);
            for (const zinth::Dot& d : field_.dots()) {
                boxes_.push_back({d.dot.x1 - 1, d.dot.y1 - 1, d.dot.x2 + 1, d.dot.y2 + 1});
            }
            const qreal ratio = std::max<qreal>(1, devicePixelRatioF());
            zinth::banded_cover(boxes_, size, std::max(8, static_cast<int>(std::lround(24 / ratio))),
                                std::llround(1900 / (ratio * ratio)), {}, scratch_, bands_);
            rects_.clear();
            for (const zinth::Box& b : bands_) {
                rects_.push_back(QRect{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1});
            }
            region_.setRects(rects_.data(), static_cast<int>(rects_.size()));
            update(region_);
        } else if (cover_ == Cover::dots) {
            for (const zinth::Dot& d : field_.dots()) {
                update(QRect{d.dot.x1 - 3, d.dot.y1 - 3, d.dot.x2 - d.dot.x1 + 6,
                             d.dot.y2 - d.dot.y1 + 6});
            }
            field_.animate_dots(size);
        } else {
            for (const zinth::Dot& d : field_.dots()) {
                mark(d.dot);
            }
            field_.animate_dots(size);
            for (const zinth::Dot& d : field_.dots()) {
                mark(d.dot);
            }
            rects_.clear();
            for (int y = 0; y < rows_; ++y) {
                for (int x = 0; x < cols_;) {
                    if (!dirty_[static_cast<std::size_t>(y * cols_ + x)]) {
                        ++x;
                        continue;
                    }
                    const int from = x;
                    while (x < cols_ && dirty_[static_cast<std::size_t>(y * cols_ + x)]) {
                        dirty_[static_cast<std::size_t>(y * cols_ + x)] = 0;
                        ++x;
                    }
                    rects_.push_back(QRect{from * tile_, y * tile_, (x - from) * tile_, tile_});
                }
            }
            region_.setRects(rects_.data(), static_cast<int>(rects_.size()));
            update(region_);
        }
        tick_.start();
    }

    zinth::DotField field_;
    Cover cover_;
    bool sprites_;
    int tile_;
    int cols_ = 0;
    int rows_ = 0;
    std::vector<char> dirty_;
    std::vector<QRect> rects_;
    std::vector<zinth::Box> boxes_;
    std::vector<zinth::Box> bands_;
    zinth::CoverScratch scratch_;
    QRegion region_;
    qreal ratio_ = 0;
    QHash<int, QImage> looks_;
    QTimer tick_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app{argc, argv};
    if (argc < 3) {
        return 2;
    }
    Cover cover = Cover::full;
    bool sprites = true;
    int tile = 16;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--cover") {
            cover = value == "bands"   ? Cover::bands
                    : value == "tiles" ? Cover::tiles
                    : value == "dots"  ? Cover::dots
                                       : Cover::full;
        } else if (name == "--dots") {
            sprites = value != "ellipses";
        } else if (name == "--tile") {
            tile = std::max(4, std::stoi(value));
        }
    }
    Floor floor{std::stoi(argv[1]), std::stoi(argv[2]), cover, sprites, tile};
    floor.move(0, 0);
    floor.show();
    return app.exec();
}
