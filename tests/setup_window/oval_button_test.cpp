/*
 * Drives real button widgets with synthetic mouse, enter and leave events, then checks how often
 * the command ran, which colours are current and what was painted. Each button comes from
 * create_oval_button on a parent widget, 130 x 60 unless a size is given, so (65, 30) is its
 * centre. The tests that compare pixels grab the widget into an image, and where the look depends
 * on the pointer they first wait until the parent is exposed.
 */
#include "setup_window/oval_button.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_test_support.h"

namespace zinth {
namespace {

TEST(OvalButton, RunsItsCommandOnThePressAnywhereOnItsRectangle) {
    QWidget parent;
    int runs = 0;
    OvalButton* button = create_oval_button(&parent, QStringLiteral("Go"), [&] { ++runs; });
    parent.show();

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});
    EXPECT_EQ(runs, 1) << "on the press, before any release";
    // A usual click needs the release to land on the button too. Here the press has already done
    // the work, so a release at (200, 200), outside the 130 x 60 widget, neither undoes nor
    // repeats it.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint{200, 200});  // dragged off
    EXPECT_EQ(runs, 1);

    // At (1, 1) the ellipse sum is (64/65)² + (29/30)², about 1.9. Anything over 1 is outside the
    // oval, yet the press still counts.
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{1, 1});  // corner, outside the oval
    EXPECT_EQ(runs, 2);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint{1, 1});
    QTest::mousePress(button, Qt::RightButton, {}, QPoint{65, 30});
    EXPECT_EQ(runs, 2) << "only the left button";
}

TEST(OvalButton, WithoutACommandItTakesThePressAndChangesNothing) {
    QWidget parent;
    OvalButton* button = create_oval_button(&parent, QStringLiteral("Idle"));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    const QImage before = testing::grab(button);
    // The spy has to exist before the press to count it. It shows that the unchanged picture is
    // not just the result of a press that never arrived.
    QSignalSpy pressed{button, &QAbstractButton::pressed};

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});  // must not throw
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint{65, 30});
    EXPECT_EQ(pressed.count(), 1) << "the press reached it";
    EXPECT_EQ(testing::grab(button), before) << "and left its look alone";

    button->on_enter();
    EXPECT_EQ(button->current_fill(), QColor("#ff3300")) << "the pointer still changes it";
}

TEST(OvalButton, SwapsColoursWhileThePointerIsOverIt) {
    QWidget parent;
    OvalButton* button = create_oval_button(&parent, QStringLiteral("Send to device"));
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00"));
    EXPECT_EQ(button->current_caption_color(), QColor("#000000"));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    // sendEvent delivers at once, so the colours can be read on the next line and the real
    // pointer's position does not matter.
    QEnterEvent enter{QPointF{10, 10}, QPointF{10, 10}, QPointF{10, 10}};
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->current_fill(), QColor("#ff3300"));
    EXPECT_EQ(button->current_caption_color(), QColor("white"));
    // (65, 50) is inside the oval but 20 px below its centre, clear of the caption, so it shows
    // the fill and not the text.
    EXPECT_EQ(testing::grab(button).pixelColor(65, 50), QColor("#ff3300")) << "painted, too";

    QEvent leave{QEvent::Leave};
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00"));
    EXPECT_EQ(button->current_caption_color(), QColor("#000000"));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00")) << "a press does not change the look";
}

// The caption's dark pixels inside the oval, as a mask over the box around the centre.
QImage caption_mask(OvalButton* button) {
    // The 70 x 30 box starts at (30, 15), which puts its middle at (65, 30). Its corners are still
    // inside the oval, so the oval's own edge, which differs between the two button sizes, stays
    // out of the comparison.
    const QImage image = testing::grab(button).convertToFormat(QImage::Format_RGB32);
    QImage mask{70, 30, QImage::Format_Grayscale8};
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            mask.setPixel(x, y, static_cast<uint>(qGray(image.pixel(30 + x, 15 + y))));
        }
    }
    return mask;
}

TEST(OvalButton, IsAnOvalOnBlackWithItsCaptionInArialAtTheIntegerCentre) {
    QWidget parent;
    // HOH reads the same from both sides, so the average position of its ink is also the middle of
    // the text.
    OvalButton* standard = create_oval_button(&parent, QStringLiteral("HOH"));
    OvalButton* odd = create_oval_button(&parent, QStringLiteral("HOH"), {}, 131, 61);
    EXPECT_EQ(standard->size(), QSize(130, 60));
    EXPECT_EQ(standard->accessibleName(), QStringLiteral("HOH"));
    EXPECT_EQ(standard->font().family(), QStringLiteral("Arial"));
    EXPECT_EQ(standard->font().pointSize(), 12);
    EXPECT_TRUE(standard->font().bold());

    const QImage image = testing::grab(standard);
    EXPECT_EQ(image.pixelColor(0, 0), QColor("#000000")) << "the corners are canvas";
    // (55/65)² is about 0.72, under 1, so this point near the left end is still within the oval.
    EXPECT_EQ(image.pixelColor(10, 30), QColor("#ffcc00")) << "inside the oval";

    // The caption's ink is balanced about (65, 30).
    double sum_x = 0;
    double sum_y = 0;
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 200 || x < 20 || x > 110) {
                continue;  // the oval's amber, or its black corners
            }
            // Darker pixels weigh more, so a smoothed edge pixel counts only in part. Adding 0.5
            // measures from pixel centres: ink over columns 60 to 69 averages exactly 65.
            const double weight = 255.0 - c.red();
            sum_x += weight * (x + 0.5);
            sum_y += weight * (y + 0.5);
            ink += weight;
        }
    }
    // Stops the test here if no ink was found, before the divisions by it.
    ASSERT_GT(ink, 0);
    EXPECT_NEAR(sum_x / ink, 65, 1.5);
    EXPECT_NEAR(sum_y / ink, 30, 1.5);
    // 131 x 61 puts the caption at (65, 30) as well, pixel for pixel: whole-pixel division,
    // not the exact middle, which would shift it half a pixel and blur it differently.
    EXPECT_EQ(caption_mask(odd), caption_mask(standard));
}

}  // namespace
}  // namespace zinth
