// Heap allocations per animation tick, in the steady state (after 3 s), on the display given:
// the canvas's own code (as tests/setup_window/tick_allocations_test counts it), a shown
// 1920x1080 canvas's whole tick with Qt's timer, repaint and flush, and the same tick of a
// widget that only re-arms a one-shot timer and repaints one small rectangle (Qt's own share).
// Prints "what<TAB>allocations per tick" lines for scripts/bench.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "setup_window/dot_canvas.h"
#include "support/allocation_count.h"

namespace {

using zinth::testing::allocations;

// A tick as small as Qt allows: a one-shot 30 ms timer armed again each time, one rectangle
// repainted.
class Bare final : public QWidget {
  public:
    Bare() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        tick_.setSingleShot(true);
        tick_.setTimerType(Qt::PreciseTimer);
        tick_.setInterval(30);
        connect(&tick_, &QTimer::timeout, this, [this] {
            ++ticks;
            update(QRect{x_, 10, 12, 12});
            x_ = (x_ + 2) % 200;
            tick_.start();
        });
        tick_.start();
    }
    long long ticks = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter{this};
        painter.fillRect(rect(), Qt::black);
    }

  private:
    QTimer tick_;
    int x_ = 0;
};

// Allocations per tick over `seconds` after a 3 s warm-up, ticks counted by `ticks`.
double per_tick(const std::function<long long()>& ticks, double seconds) {
    const auto run_for = [](double s) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < static_cast<qint64>(s * 1000)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    };
    run_for(3.0);
    const long long t0 = ticks();
    const auto a0 = allocations();
    run_for(seconds);
    return static_cast<double>(allocations() - a0) / static_cast<double>(std::max(1LL, ticks() - t0));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app{argc, argv};
    {
        zinth::DotCanvas canvas{nullptr, std::make_unique<zinth::SeededRandom>(3)};
        canvas.resize(1920, 1080);
        canvas.set_covered({710, 240, 500, 600});
        canvas.create_dots();
        canvas.set_paused(true);
        QImage target{1920, 1080, QImage::Format_RGB32};
        QPainter painter{&target};
        for (int i = 0; i < 100; ++i) {
            canvas.animate_dots();
            canvas.paint(painter, canvas.rect());
        }
        const auto before = allocations();
        for (int i = 0; i < 100; ++i) {
            canvas.animate_dots();
            canvas.paint(painter, canvas.rect());
        }
        std::printf("the canvas's own code (model, bands, paint)\t%.2f\n",
                    static_cast<double>(allocations() - before) / 100);
    }
    {
        zinth::DotCanvas canvas{nullptr, std::make_unique<zinth::SeededRandom>(3)};
        canvas.resize(1920, 1080);
        canvas.move(0, 0);
        canvas.show();
        canvas.create_dots();
        canvas.animate_dots();
        long long moves = 0;
        zinth::Box last = canvas.field().dots().front().dot;
        // Every tick moves every dot: a tick is seen by the first dot's move, checked at
        // each wake-up of the event loop (each wake-up of the event loop).
        const auto ticks = [&] {
            if (canvas.field().dots().front().dot != last) {
                last = canvas.field().dots().front().dot;
                ++moves;
            }
            return moves;
        };
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                         &canvas, [&] { ticks(); });
        std::printf("a shown 1920x1080 canvas, the whole tick with Qt's\t%.2f\n",
                    per_tick(ticks, 4.0));
    }
    {
        Bare bare;
        bare.resize(400, 300);
        bare.show();
        std::printf("Qt's own: one-shot timer, one rectangle repainted\t%.2f\n",
                    per_tick([&] { return bare.ticks; }, 4.0));
    }
    return 0;
}
