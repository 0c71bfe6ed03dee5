// The least a Qt window can spend on this animation: the same dots, moved on the same 30 ms
// tick, with the same repaint region as the program's canvas, but a paint that only writes
// each changed pixel once, dot by dot (its old box black, then its new box one flat colour:
// no antialiasing, no blending). What it costs, program and display server together, is what
// Qt's backing store and the display server take to put these pixels on the screen, plus the
// unavoidable writes. scripts/bench runs it beside the program and the Tk peer.
//
// The window is titled "animation-floor"; resize it to the size to measure. Optional
// arguments: the strip height and the pixels one rectangle is worth, in screen pixels, for
// the region (the canvas's own by default).
#include <QApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

#include "setup_window/dot_canvas.h"
#include "setup_window/dot_field.h"

namespace {

using zinth::Box;

QRect to_rect(const Box& b) {
    return {b.x1 - 1, b.y1 - 1, b.x2 - b.x1 + 2, b.y2 - b.y1 + 2};  // with the soft edge
}

class Floor final : public QWidget {
  public:
    Floor(int strip, long long pixels_per_rect)
        : field_(std::make_unique<zinth::SeededRandom>(1)), strip_(strip),
          pixels_per_rect_(pixels_per_rect) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle("animation-floor");
        tick_.setSingleShot(true);
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(zinth::DotCanvas::kTickMs);
        connect(&tick_, &QTimer::timeout, this, [this] { tick(); });
        tick_.start();
    }

  protected:
    void resizeEvent(QResizeEvent*) override {
        field_.create_dots({width(), height()});
        // Where the program's form would lie, centred: never repainted by the animation.
        covered_ = QRect{width() / 2 - 250, height() / 2 - 265, 500, 530};
        old_.clear();
        whole_ = true;
        update();
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter painter{this};
        auto* image = static_cast<QImage*>(painter.paintEngine()->paintDevice());
        const QTransform device = painter.deviceTransform();
        const QRect canvas = device.mapRect(rect()).intersected(image->rect());
        const QRect form = device.mapRect(covered_);
        if (whole_) {
            painter.fillRect(event->rect(), Qt::black);
            whole_ = false;
            return;
        }
        uchar* bits = image->bits();
        const qsizetype stride = image->bytesPerLine();
        const auto fill = [&](const QRect& box, QRgb color) {
            const QRect r = device.mapRect(box).intersected(canvas);
            if (r.isEmpty() || r.intersects(form)) {
                return;  // the few by the form are left out: a floor may paint less
            }
            for (int y = r.top(); y <= r.bottom(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
                std::fill(line + r.left(), line + r.right() + 1, color);
            }
        };
        // Dot by dot, each old box and then the new one while its rows are in the cache
        // (where dots overlap, this may leave a wrong pixel: a floor need not be right there).
        const auto& dots = field_.dots();
        for (std::size_t i = 0; i < dots.size(); ++i) {
            if (i < old_.size()) {
                fill(old_[i], 0xff000000U);
            }
            fill(to_rect(dots[i].dot), qRgb(dots[i].fill.red, dots[i].fill.green, dots[i].fill.blue));
        }
    }

  private:
    void tick() {
        std::vector<Box> changed;
        old_.clear();
        for (const zinth::Dot& d : field_.dots()) {
            changed.push_back({d.dot.x1 - 1, d.dot.y1 - 1, d.dot.x2 + 1, d.dot.y2 + 1});
            old_.push_back(to_rect(d.dot));
        }
        field_.animate_dots({width(), height()});
        for (const zinth::Dot& d : field_.dots()) {
            changed.push_back({d.dot.x1 - 1, d.dot.y1 - 1, d.dot.x2 + 1, d.dot.y2 + 1});
        }
        const QRegion region = zinth::DotCanvas::repaint_region(
            changed, {width(), height()}, devicePixelRatioF(), strip_, pixels_per_rect_);
        update(region - covered_);
        tick_.start();
    }

    zinth::DotField field_;
    int strip_;
    long long pixels_per_rect_;
    QTimer tick_;
    QRect covered_;
    std::vector<QRect> old_;
    bool whole_ = true;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app{argc, argv};
    const QStringList args = QApplication::arguments();
    Floor floor{args.size() > 2 ? args[1].toInt() : zinth::DotCanvas::kStrip,
                args.size() > 2 ? args[2].toLongLong() : zinth::DotCanvas::kPixelsPerRect};
    floor.resize(500, 500);
    floor.show();
    return QApplication::exec();
}
