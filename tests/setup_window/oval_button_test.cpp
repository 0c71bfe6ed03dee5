#include "setup_window/oval_button.h"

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
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint{200, 200});  // dragged off
    EXPECT_EQ(runs, 1);

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{1, 1});  // corner, outside the oval
    EXPECT_EQ(runs, 2);
    QTest::mousePress(button, Qt::RightButton, {}, QPoint{65, 30});
    EXPECT_EQ(runs, 2) << "only the left button";
}

TEST(OvalButton, WithoutACommandAPressDoesNothingButHoverStillWorks) {
    QWidget parent;
    OvalButton* button = create_oval_button(&parent, QStringLiteral("Idle"));
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});
    button->on_enter();
    EXPECT_EQ(button->current_fill(), QColor("#ff3300"));
}

TEST(OvalButton, SwapsColoursWhileThePointerIsOverIt) {
    QWidget parent;
    OvalButton* button = create_oval_button(&parent, QStringLiteral("Send to device"));
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00"));
    EXPECT_EQ(button->current_caption_color(), QColor("#000000"));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    QEnterEvent enter{QPointF{10, 10}, QPointF{10, 10}, QPointF{10, 10}};
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(button->current_fill(), QColor("#ff3300"));
    EXPECT_EQ(button->current_caption_color(), QColor("white"));
    EXPECT_EQ(testing::grab(button).pixelColor(65, 50), QColor("#ff3300")) << "painted, too";

    QEvent leave{QEvent::Leave};
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00"));
    EXPECT_EQ(button->current_caption_color(), QColor("#000000"));

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint{65, 30});
    EXPECT_EQ(button->current_fill(), QColor("#ffcc00")) << "a press does not change the look";
}

TEST(OvalButton, IsAnOvalOnBlackWithItsCaptionAtTheIntegerCentre) {
    QWidget parent;
    OvalButton* standard = create_oval_button(&parent, QStringLiteral("A"));
    OvalButton* odd = create_oval_button(&parent, QStringLiteral("B"), {}, 131, 61);
    EXPECT_EQ(standard->size(), QSize(130, 60));
    EXPECT_EQ(standard->caption_center(), QPoint(65, 30));
    EXPECT_EQ(odd->caption_center(), QPoint(65, 30));
    EXPECT_EQ(standard->accessibleName(), QStringLiteral("A"));

    const QImage image = testing::grab(standard);
    EXPECT_EQ(image.pixelColor(0, 0), QColor("#000000")) << "the corners are canvas";
    EXPECT_EQ(image.pixelColor(10, 30), QColor("#ffcc00")) << "inside the oval";
}

}  // namespace
}  // namespace zinth
