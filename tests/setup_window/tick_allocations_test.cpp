// A running animation allocates nothing of its own per tick: the model's step, the bands to
// repaint and the paint of the canvas, counted over 100 ticks after a warm-up. (The re-arm of
// the tick's timer and Qt's repaint machinery are Qt's: the canvas here is driven by hand and
// paints through a painter that is already open, as a paint event's is.)
#include <QImage>
#include <QList>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "setup_window/dot_canvas.h"
#include "support/allocation_count.h"

namespace zinth {
namespace {

// The count below means something only if the counter sees what a tick could allocate.
TEST(DotCanvasTicks, TheCounterSeesAnAllocation) {
    const std::uint64_t before = testing::allocations();
    auto numbers = std::make_unique<std::vector<int>>(64);
    // Read back, so that the compiler keeps the allocation.
    static int* volatile kept;
    kept = numbers->data();
    EXPECT_NE(kept, nullptr);
    EXPECT_GE(testing::allocations() - before, 2U) << "operator new is not counted";
    if (!testing::counts_malloc()) {
        GTEST_SKIP() << "this build counts operator new only, not Qt's own allocations";
    }
    const std::uint64_t before_qt = testing::allocations();
    QList<int> list;
    list.reserve(64);
    QImage image{64, 64, QImage::Format_RGB32};
    EXPECT_GE(testing::allocations() - before_qt, 2U) << "malloc is not counted";
}

TEST(DotCanvasTicks, AllocateNothingOnceRunning) {
    struct Case {
        QSize size;
        qreal ratio;
        QRect form;
        QImage::Format format;
    };
    const Case cases[] = {
        {{1920, 1080}, 1.0, {710, 240, 500, 600}, QImage::Format_RGB32},
        {{1920, 1080}, 1.5, {710, 240, 500, 600}, QImage::Format_RGB32},
        {{3840, 2160}, 1.0, {}, QImage::Format_RGB32},
        {{500, 500}, 1.25, {100, 0, 300, 500}, QImage::Format_RGB16},
    };
    for (const Case& c : cases) {
        DotCanvas canvas{nullptr, std::make_unique<SeededRandom>(3)};
        canvas.resize(c.size);
        canvas.set_covered(c.form);
        canvas.create_dots();
        canvas.set_paused(true);  // ticks only when called here
        QImage target{static_cast<int>(std::ceil(c.size.width() * c.ratio)),
                      static_cast<int>(std::ceil(c.size.height() * c.ratio)), c.format};
        target.setDevicePixelRatio(c.ratio);
        QPainter painter{&target};
        const auto tick = [&] {
            canvas.animate_dots();
            canvas.paint(painter, canvas.rect());
        };
        for (int i = 0; i < 100; ++i) {
            tick();  // the warm-up: room for what the ticks need
        }
        const std::uint64_t before = testing::allocations();
        for (int i = 0; i < 100; ++i) {
            tick();
        }
        EXPECT_EQ(testing::allocations() - before, 0U)
            << c.size.width() << "x" << c.size.height() << " at ratio " << c.ratio;
    }
}

}  // namespace
}  // namespace zinth
