#include "setup_window/dot_canvas.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "setup_window/main_window.h"
#include "support/qt_test_support.h"
#include "support/scripted_random.h"

namespace zinth {
namespace {

using testing::wait_until;

std::unique_ptr<MainWindow> hidden_window() {
    QPixmap logo{150, 150};
    logo.fill(Qt::darkGray);
    return std::make_unique<MainWindow>(
        FormImages{logo, logo}, [](const DeviceSettings&, std::stop_token) { return missing_fields_outcome(); },
        [](QWidget*, const SendOutcome&) {}, std::make_unique<SeededRandom>(5));
}

// What the canvas shows at that pixel ratio and in that format, painted whole.
QImage render(DotCanvas& canvas, qreal pixel_ratio = 1, QImage::Format format = QImage::Format_RGB32) {
    const QSize device{static_cast<int>(std::ceil(canvas.width() * pixel_ratio)),
                       static_cast<int>(std::ceil(canvas.height() * pixel_ratio))};
    QImage image{device, format};
    image.setDevicePixelRatio(pixel_ratio);
    image.fill(Qt::red);  // anything left unpainted shows
    canvas.render(&image);
    return image;
}

// Where two pictures of one size first differ, for a failure's message.
std::string first_difference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return QString::asprintf("(%d, %d): #%06x, not #%06x", x, y, a.pixel(x, y) & 0xffffffU,
                                         b.pixel(x, y) & 0xffffffU)
                    .toStdString();
            }
        }
    }
    return "nowhere";
}

int lit_pixels(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            lit += (image.pixel(x, y) & 0xffffffU) != 0 ? 1 : 0;
        }
    }
    return lit;
}

TEST(DotCanvas, TheFirstDotsSpreadOverTheRealWindowBeforeItIsShown) {
    auto root = hidden_window();
    ASSERT_FALSE(root->isVisible());
    const auto& dots = root->canvas()->field().dots();
    ASSERT_EQ(dots.size(), 83U);
    int far_from_corner = 0;
    for (const Dot& d : dots) {
        far_from_corner += (d.dot.x1 > 50 || d.dot.y1 > 50) ? 1 : 0;
    }
    EXPECT_GT(far_from_corner, 60);
}

// Timings as a user sees them, with bounds a loaded machine keeps.
TEST(DotCanvas, TicksEvery30MsAndAdjustsTheCount120MsAfterTheLastResize) {
    auto root = hidden_window();
    const auto& field = root->canvas()->field();
    // A tick moves every dot: count the moves of the first one over 30 ticks.
    Box last = field.dots().front().dot;
    int ticks = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 previous = 0;
    qint64 shortest = std::numeric_limits<qint64>::max();
    ASSERT_TRUE(wait_until(
        [&] {
            if (field.dots().front().dot != last) {
                last = field.dots().front().dot;
                if (++ticks > 1) {
                    shortest = std::min(shortest, clock.elapsed() - previous);
                }
                previous = clock.elapsed();
            }
            return ticks == 30;
        },
        10000));
    // Each tick comes 30 ms after the last one's pass: never sooner on the whole, and some tick
    // as soon as that even on a busy machine (a wait for the tick is seen within about 10 ms),
    // however long the slowest passes took there.
    const double interval = static_cast<double>(previous) / ticks;
    EXPECT_GE(interval, 29.0);
    EXPECT_LE(shortest, 45) << "mean interval " << interval << " ms";

    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(2)};
    canvas.resize(500, 500);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(wait_until([&] { return canvas.field().dots().size() == 83U; }));
    canvas.resize(800, 600);
    QElapsedTimer settle;
    settle.start();
    ASSERT_TRUE(wait_until([&] { return canvas.field().dots().size() == 160U; }, 1000));
    EXPECT_GE(settle.elapsed(), 119);
    EXPECT_LE(settle.elapsed(), 250);
}

TEST(DotCanvas, AdjustsTheCountOnceAfterABurstOfResizesThatMatter) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(2)};
    canvas.resize(500, 500);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    ASSERT_TRUE(wait_until([&] { return canvas.field().dots().size() == 83U; }));

    canvas.resize(503, 503);  // under 4 px: ignored
    QApplication::processEvents();
    EXPECT_FALSE(canvas.resize_pending());

    // A burst of resizes 40 ms apart gives one adjustment, 120 ms after the last.
    for (const int side : {600, 700, 800}) {
        canvas.resize(side, 600);
        QTest::qWait(40);
        EXPECT_TRUE(canvas.resize_pending());
        EXPECT_EQ(canvas.field().dots().size(), 83U);
    }
    QTest::qWait(40);
    EXPECT_EQ(canvas.field().dots().size(), 83U) << "still settling";
    ASSERT_TRUE(wait_until([&] { return !canvas.resize_pending(); }, 500));
    EXPECT_EQ(canvas.field().dots().size(), 160U);

    canvas.resize(800, 604);  // 4 px in one direction is enough
    QApplication::processEvents();
    EXPECT_TRUE(canvas.resize_pending());
}

TEST(DotCanvas, RepaintsBandsAroundTheDotsAndNeverUnderTheForm) {
    for (const QSize size : {QSize{1920, 1080}, QSize{3840, 2160}}) {
        DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(9)};
        canvas.resize(size);
        const QRect form{size.width() / 2 - 250, size.height() / 2 - 300, 500, 600};
        canvas.set_covered(form);
        canvas.create_dots();
        std::vector<QRect> before;
        for (const Dot& d : canvas.field().dots()) {
            before.emplace_back(QPoint{d.dot.x1 - 1, d.dot.y1 - 1}, QPoint{d.dot.x2, d.dot.y2});
        }
        canvas.animate_dots();

        const QRegion& region = canvas.last_update_region();
        EXPECT_FALSE(region.intersects(form));
        long long area = 0;
        for (const QRect& r : region) {
            area += static_cast<long long>(r.width()) * r.height();
        }
        const long long whole = static_cast<long long>(size.width()) * size.height();
        EXPECT_LT(area, whole / 3) << size.width();
        // About one rectangle for every two dots: far fewer than the dots' own boxes.
        EXPECT_LT(region.rectCount(), static_cast<int>(canvas.field().dots().size()))
            << size.width();
        // Every pixel a dot left or entered, antialiased edge included.
        std::vector<QRect> changed = before;
        for (const Dot& d : canvas.field().dots()) {
            changed.emplace_back(QPoint{d.dot.x1 - 1, d.dot.y1 - 1}, QPoint{d.dot.x2, d.dot.y2});
        }
        for (const QRect& box : changed) {
            const QRegion must = QRegion{box.intersected(canvas.rect())} - form;
            EXPECT_EQ(region.intersected(must), must) << box.x() << "," << box.y();
        }
    }
}

// 30 dots (the fewest a canvas has) in a 30 px square, every one over its neighbours.
std::unique_ptr<RandomSource> crowd() {
    std::deque<int> script;
    for (int i = 0; i < 30; ++i) {
        // x, y, radius, colour, step across, step down, brightness, fading
        script.insert(script.end(), {90 + (i * 7) % 30, 60 + (i * 11) % 30, 2 + i % 4, i % 3,
                                     i % 4, (i / 4) % 4, 255, 0});
    }
    return std::make_unique<testing::ScriptedRandom>(std::move(script));
}

// The window's backing store keeps its picture between paints and is painted only where a
// tick asks: at every display scale and in every pixel format a screen may have, that must
// leave exactly the picture a whole repaint gives, and never touch what lies above the canvas.
TEST(DotCanvas, RepaintingOnlyWhatTicksChangeLeavesTheSamePicture) {
    struct Case {
        const char* name;
        QSize size;
        QRect form;  // what lies above the canvas, if anything: the dots pass under it
        std::function<std::unique_ptr<RandomSource>()> random;
    };
    const Case cases[] = {
        {"spread", {480, 270}, {}, [] { return std::make_unique<SeededRandom>(21); }},
        {"under a form", {480, 270}, {190, 90, 100, 90},
         [] { return std::make_unique<SeededRandom>(21); }},
        {"crowded", {200, 150}, {}, crowd},
    };
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied,
                                      QImage::Format_RGB16, QImage::Format_RGB888};
    for (const Case& c : cases) {
        for (const qreal pixel_ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
            for (const QImage::Format format : formats) {
                const auto where = [&](int tick) {
                    return ::testing::Message() << c.name << ", ratio " << pixel_ratio
                                                << ", format " << format << ", tick " << tick;
                };
                DotCanvas canvas{nullptr, c.random()};
                canvas.resize(c.size);
                canvas.set_covered(c.form);
                canvas.create_dots();
                // As the window's backing store is: painted whole once, then only where asked.
                QImage kept = render(canvas, pixel_ratio, format);
                QPainter{&kept}.fillRect(QRectF{c.form}, Qt::green);  // what the form shows
                // The screen pixels the form owns: Qt rounds each edge to the nearest.
                const auto device = [&](int v) { return qRound(v * pixel_ratio); };
                const QRect form_pixels{
                    QPoint{device(c.form.left()), device(c.form.top())},
                    QPoint{device(c.form.left() + c.form.width()) - 1,
                           device(c.form.top() + c.form.height()) - 1}};
                const QImage under = kept.copy(form_pixels);
                for (int tick = 0; tick < 16; ++tick) {
                    canvas.animate_dots();
                    QRegion region = canvas.last_update_region();
                    if (tick % 5 == 4) {
                        // Two ticks before a paint, as when the window is not shown for a
                        // while: the paint then gets both ticks' regions at once.
                        canvas.animate_dots();
                        region += canvas.last_update_region();
                    }
                    // (render() puts the region's top left corner at the offset it is given.)
                    canvas.render(&kept, region.boundingRect().topLeft(), region);
                    // After every paint, since the next one mends much of what a wrong one did.
                    // The picture to match is a fresh one painted whole and then in the same
                    // region: Qt's blend into a 16- or 24-bit image rounds an edge pixel
                    // differently when the clip is one rectangle than when it is many.
                    QImage whole = render(canvas, pixel_ratio, format);
                    canvas.render(&whole, region.boundingRect().topLeft(), region);
                    if (!c.form.isEmpty()) {
                        QPainter{&whole}.fillRect(QRectF{c.form}, Qt::green);
                        ASSERT_TRUE(kept.copy(form_pixels) == under)
                            << "no dot painted over the form: " << where(tick);
                    }
                    ASSERT_TRUE(kept == whole) << "no trail left behind, nothing missing: "
                                               << where(tick) << "; first at "
                                               << first_difference(kept, whole);
                }
            }
        }
    }
}

TEST(DotCanvas, PaintsTheDotsInTheirBaseColoursOnBlack) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(4)};
    canvas.resize(300, 300);
    canvas.create_dots();  // new dots show their base colour at full brightness
    const QImage image = render(canvas);
    std::set<QRgb> centres;
    for (const Dot& d : canvas.field().dots()) {
        const int cx = (d.dot.x1 + d.dot.x2) / 2;
        const int cy = (d.dot.y1 + d.dot.y2) / 2;
        if (image.rect().contains(cx, cy)) {
            centres.insert(image.pixel(cx, cy) & 0xffffffU);
        }
    }
    centres.erase(0);  // where a dot lies on the canvas's edge, half off it
    EXPECT_EQ(centres, (std::set<QRgb>{0xff3300, 0xff9900, 0xffcc00}));
    EXPECT_LT(lit_pixels(image), image.width() * image.height() * 2 / 10) << "mostly black";
}

TEST(DotCanvas, DrawsAtTheScreensOwnResolution) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(8)};
    canvas.resize(200, 200);
    canvas.create_dots();
    const QImage single = render(canvas, 1);
    const QImage sharp = render(canvas, 2);
    ASSERT_EQ(sharp.size(), QSize(400, 400));
    // The same dots in the same places: halved, the fine picture matches the plain one...
    const QImage halved = sharp.scaled(200, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int far_off = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            const QColor a = single.pixelColor(x, y);
            const QColor b = halved.pixelColor(x, y);
            far_off += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) > 120 ? 1 : 0;
        }
    }
    EXPECT_LT(far_off, 200);
    // ...but it is not the plain one with each pixel doubled: the edges are finer.
    int uneven_blocks = 0;
    for (int y = 0; y < 400; y += 2) {
        for (int x = 0; x < 400; x += 2) {
            const QRgb p = sharp.pixel(x, y);
            uneven_blocks += (sharp.pixel(x + 1, y) != p || sharp.pixel(x, y + 1) != p ||
                              sharp.pixel(x + 1, y + 1) != p)
                                 ? 1
                                 : 0;
        }
    }
    EXPECT_GT(uneven_blocks, 30 * 8) << "about 30 dots, each with a fine edge all round";
}

// A dot of radius r is r of the window's pixels across at every scale: on the screen it
// covers the ratio squared times the pixels it covers at a ratio of 1.
TEST(DotCanvas, DotsKeepTheirSizeAtEveryScale) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(8)};
    canvas.resize(400, 300);
    canvas.create_dots();
    canvas.animate_dots();  // away from the edges' first steps, at their own brightness
    const double plain = lit_pixels(render(canvas, 1));
    ASSERT_GT(plain, 30 * 12);
    for (const qreal ratio : {1.25, 1.5, 1.75, 2.0, 3.0}) {
        const double lit = lit_pixels(render(canvas, ratio));
        EXPECT_NEAR(lit / (plain * ratio * ratio), 1.0, 0.15) << "ratio " << ratio;
    }
}

}  // namespace
}  // namespace zinth
