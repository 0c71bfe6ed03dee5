// What one repaint costs on this window system, by the rectangles and the pixels in its
// region: a window paints and flushes regions of n separate squares, and each repaint is
// timed up to the server's reply, so that the display server's work counts too. Prints one
// line per region shape, then the fitted cost of a rectangle in pixels. Run it on the display
// to measure (scripts/bench runs it under Xvfb).
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace {

class Surface final : public QWidget {
  public:
    Surface() { setAttribute(Qt::WA_OpaquePaintEvent); }

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter{this};
        for (const QRect& r : event->region()) {
            painter.fillRect(r, QColor{0x32, 0x28, static_cast<int>(++shade_ & 0x3f)});
        }
    }

  private:
    unsigned shade_ = 0;
};

// n squares of that side, none touching another, in random places.
QRegion squares(int n, int side, QSize within, QRandomGenerator& random) {
    QRegion region;
    int placed = 0;
    for (int attempts = 0; placed < n && attempts < 100 * n; ++attempts) {
        const QRect r{random.bounded(within.width() - side), random.bounded(within.height() - side),
                      side, side};
        if (!region.intersects(r.adjusted(-1, -1, 1, 1))) {
            region += r;
            ++placed;
        }
    }
    return region;
}

double microseconds_per_repaint(Surface& surface, const QRegion& region, int repeats) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < repeats; ++i) {
        surface.repaint(region);
        QGuiApplication::sync();  // the server has done its part when this returns
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1000.0 / repeats;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app{argc, argv};
    Surface surface;
    surface.resize(1920, 1080);
    surface.show();
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
    }
    QRandomGenerator random{7};

    std::printf("%8s %6s %10s %10s %12s\n", "squares", "side", "rects", "pixels", "us/repaint");
    struct Sample {
        double rects;
        double pixels;
        double us;
    };
    std::vector<Sample> samples;
    for (const int side : {8, 16, 32, 128, 512}) {
        for (const int n : {1, 4, 16, 64, 256}) {
            if (n * side * side > 1920 * 1080 / 3) {
                continue;
            }
            const QRegion region = squares(n, side, surface.size(), random);
            const double us = microseconds_per_repaint(surface, region, n >= 256 ? 40 : 200);
            double pixels = 0;
            for (const QRect& r : region) {
                pixels += static_cast<double>(r.width()) * r.height();
            }
            samples.push_back({static_cast<double>(region.rectCount()), pixels, us});
            std::printf("%8d %6d %10d %10.0f %12.1f\n", n, side, region.rectCount(), pixels, us);
        }
    }
    // Least squares for us = base + per_rect * rects + per_pixel * pixels.
    double s[3][4] = {};
    for (const Sample& m : samples) {
        const double x[3] = {1, m.rects, m.pixels};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                s[i][j] += x[i] * x[j];
            }
            s[i][3] += x[i] * m.us;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int k = i + 1; k < 3; ++k) {
            const double f = s[k][i] / s[i][i];
            for (int j = i; j < 4; ++j) {
                s[k][j] -= f * s[i][j];
            }
        }
    }
    double c[3];
    for (int i = 2; i >= 0; --i) {
        c[i] = s[i][3];
        for (int j = i + 1; j < 3; ++j) {
            c[i] -= s[i][j] * c[j];
        }
        c[i] /= s[i][i];
    }
    std::printf("per repaint %.1f us, per rectangle %.3f us, per pixel %.5f us\n", c[0], c[1], c[2]);
    std::printf("one rectangle costs as much as %.0f pixels\n", c[1] / c[2]);
    return 0;
}
