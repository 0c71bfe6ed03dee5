#include "setup_window/dot_canvas.h"

#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_test_support.h"
#include "setup_window/main_window.h"

namespace zinth {
namespace {

using testing::wait_until;

std::unique_ptr<MainWindow> hidden_window() {
    QPixmap logo{150, 150};
    logo.fill(Qt::darkGray);
    return std::make_unique<MainWindow>(
        FormImages{logo, logo}, [](const DeviceSettings&) { return missing_fields_outcome(); },
        [](QWidget*, const SendOutcome&) {}, std::make_unique<SeededRandom>(5));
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

TEST(DotCanvas, TicksEvery30MsOnItsOwn) {
    auto root = hidden_window();
    const Box first = root->canvas()->field().dots().front().dot;
    ASSERT_TRUE(wait_until([&] { return root->canvas()->field().dots().front().dot != first; }));
}

TEST(DotCanvas, AdjustsTheCount120MsAfterTheLastResizeThatMatters) {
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

TEST(DotCanvas, RepaintsOnlyAroundTheDotsAndNeverUnderTheForm) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(9)};
    canvas.resize(1920, 1080);
    const QRect form{700, 200, 500, 600};
    canvas.set_covered(form);
    canvas.create_dots();
    canvas.animate_dots();

    const QRegion& region = canvas.last_update_region();
    EXPECT_FALSE(region.isEmpty());
    EXPECT_FALSE(region.intersects(form));
    long long area = 0;
    for (const QRect& r : region) {
        area += static_cast<long long>(r.width()) * r.height();
    }
    EXPECT_LT(area, 1920LL * 1080 / 2);
    for (const Dot& d : canvas.field().dots()) {
        const QRect box{QPoint{d.dot.x1, d.dot.y1}, QPoint{d.dot.x2 - 1, d.dot.y2 - 1}};
        const QRect on_canvas = box.intersected(canvas.rect());
        if (!on_canvas.isEmpty() && !form.intersects(on_canvas)) {
            EXPECT_TRUE(region.contains(on_canvas)) << d.dot.x1 << "," << d.dot.y1;
        }
    }
}

TEST(DotCanvas, TicksLeaveTheSameFrameAsAFullRedraw) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(21)};
    canvas.resize(400, 300);
    canvas.create_dots();
    for (int tick = 0; tick < 40; ++tick) {
        canvas.animate_dots();
    }
    const QImage kept = canvas.frame().copy();
    canvas.redraw_frame();
    EXPECT_EQ(kept, canvas.frame()) << "no trail left behind, nothing missing";
}

TEST(DotCanvas, PaintsTheDotsOnBlack) {
    DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(4)};
    canvas.resize(300, 300);
    canvas.create_dots();
    const QImage image = testing::grab(&canvas);
    int lit = 0;
    for (const Dot& d : canvas.field().dots()) {
        const int cx = (d.dot.x1 + d.dot.x2) / 2;
        const int cy = (d.dot.y1 + d.dot.y2) / 2;
        if (image.rect().contains(cx, cy)) {
            lit += image.pixelColor(cx, cy) != QColor("#000000") ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 20);
    int black = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            black += image.pixelColor(x, y) == QColor("#000000") ? 1 : 0;
        }
    }
    EXPECT_GT(black, image.width() * image.height() * 8 / 10);
}

}  // namespace
}  // namespace zinth
