/*
 * Checks the dot animation's logic and the repaint bands without opening a window. A DotField
 * takes its random source when built, so a script can fix every draw of the first dot and make its
 * later moves exact. create_dots has to run before animate_dots, because it makes the dots that a
 * tick then moves, turns and fades. The canvas size is passed with each call, which lets a test
 * shrink it between ticks. The banded_cover tests need no field: they feed it plain boxes and
 * compare its bands with the pixels and the QRegion those boxes make.
 */
#include "setup_window/dot_field.h"

#include <gtest/gtest.h>

#include <QRegion>

#include <algorithm>

#include "support/test_support.h"
#include "support/scripted_random.h"

namespace zinth {
namespace {

using testing::ScriptedRandom;

struct CountCase {
    const char* name;
    CanvasSize size;
    std::size_t count;
    // GoogleTest finds PrintTo through the argument's type, so a failure shows the row's name
    // instead of its raw bytes.
    friend void PrintTo(const CountCase& row, std::ostream* out) { *out << row.name; }
};

class DotCount : public ::testing::TestWithParam<CountCase> {};

// The function and a filled field are both held to the same row, so the two cannot drift apart.
TEST_P(DotCount, FollowsTheArea) {
    EXPECT_EQ(target_dot_count(GetParam().size), GetParam().count);
    DotField field{std::make_unique<SeededRandom>(7)};
    field.create_dots(GetParam().size);
    EXPECT_EQ(field.dots().size(), GetParam().count);
}

// The counts fit one dot per 3000 pixels, fraction dropped, and never under 30: 500 x 500 is
// 250000, or 83.3, so 83, while 301 x 300 gives 30.1 and stays at 30. Two negative sides multiply
// to a positive area, here 25, which still ends at 30.
INSTANTIATE_TEST_SUITE_P(
    Table, DotCount,
    ::testing::Values(CountCase{"no_size_yet", {0, 0}, 30}, CountCase{"one_pixel", {1, 1}, 30},
                      CountCase{"exactly_90000", {300, 300}, 30},
                      CountCase{"just_over_90000", {301, 300}, 30},
                      CountCase{"window_500", {500, 500}, 83}, CountCase{"svga", {800, 600}, 160},
                      CountCase{"full_hd", {1920, 1080}, 691}, CountCase{"uhd", {3840, 2160}, 2764},
                      CountCase{"negative", {-5, -5}, 30}),
    testing::RowName{});

TEST(DotField, DrawsEachNewDotInOrderAndStartsItAtFullBrightness) {
    // Declared before the field so that it outlives the random source that is given its address.
    std::vector<std::pair<int, int>> asked;
    // x, y, r, colour, dx, dy, alpha, fade
    DotField field{
        std::make_unique<ScriptedRandom>(std::deque<int>{100, 40, 3, 1, 3, 0, 77, 0}, &asked)};
    field.create_dots({300, 200});

    // Each draw is recorded as its lowest and highest value. Swapping two draws would give every
    // scripted value a new meaning, so the order is part of what is checked.
    const std::vector<std::pair<int, int>> first_draws(asked.begin(), asked.begin() + 8);
    const std::vector<std::pair<int, int>> expected{{0, 300}, {0, 200}, {2, 5},    {0, 2},
                                                    {0, 3},   {0, 3},   {50, 255}, {0, 1}};
    EXPECT_EQ(first_draws, expected);
    // 300 x 200 is worth only 20 dots, so the minimum of 30 applies, at eight draws each.
    EXPECT_EQ(asked.size(), 30U * 8U);

    const Dot& d = field.dots().front();
    // The centre (100, 40) less and plus the radius 3. Some later draws are indices, not values: 3
    // gives a step of +2, 0 a step of -2, and a fade of 0 means -5.
    EXPECT_EQ(d.dot, (Box{97, 37, 103, 43}));
    EXPECT_EQ(d.r, 3);
    EXPECT_EQ(d.color, (Rgb{255, 153, 0}));
    EXPECT_EQ(d.fill, d.color);
    EXPECT_EQ(d.dx, 2);
    EXPECT_EQ(d.dy, -2);
    EXPECT_EQ(d.alpha, 77);
    EXPECT_EQ(d.fade_dir, -5);
}

TEST(DotField, AddsAtTheEndAndRemovesTheNewestFirst) {
    DotField field{std::make_unique<SeededRandom>(1)};
    field.create_dots({800, 600});
    const std::vector<Dot> before = field.dots();

    field.create_dots({1920, 1080});
    ASSERT_EQ(field.dots().size(), 691U);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(field.dots()[i].dot, before[i].dot) << i;
    }

    field.create_dots({500, 500});
    ASSERT_EQ(field.dots().size(), 83U);
    // Going from 160 dots to 691 and down to 83 must leave the oldest 83 as they were: a resize
    // neither draws them again nor moves or fades them.
    for (std::size_t i = 0; i < 83; ++i) {
        EXPECT_EQ(field.dots()[i].dot, before[i].dot) << i;
        EXPECT_EQ(field.dots()[i].alpha, before[i].alpha) << i;
    }
}

// One dot, drawn at (x, y) with radius 2, steps (dx, dy), alpha and fade as given.
DotField single_dot(int x, int y, int dx_index, int dy_index, int alpha, int fade_index,
                    CanvasSize size = {1, 1}) {
    // The script holds one dot's eight draws, yet the field makes at least 30 dots, so the tests
    // look only at the front one. The 1 x 1 default does for tests where the position plays no
    // part.
    DotField field{std::make_unique<ScriptedRandom>(
        std::deque<int>{x, y, 2, 0, dx_index, dy_index, alpha, fade_index})};
    field.create_dots(size);
    return field;
}

TEST(DotField, BouncesAfterCrossingAnEdgeByItsStep) {
    // x = 97, r = 2 on a 100 px canvas, moving +2: the box reaches 101 > 100 and turns.
    DotField field = single_dot(97, 50, 3, 2, 100, 1, {100, 100});
    // The box goes from 95..99 to 97..101 and is tested after the move, so it stands past the edge
    // for one tick before the turned step brings it back to 95..99.
    field.animate_dots({100, 100});
    const Dot& d = field.dots().front();
    EXPECT_EQ(d.dot, (Box{97, 49, 101, 53}));
    EXPECT_EQ(d.dx, -2);
    EXPECT_EQ(d.dy, 1);
    field.animate_dots({100, 100});
    EXPECT_EQ(field.dots().front().dot, (Box{95, 50, 99, 54}));
    EXPECT_EQ(field.dots().front().dx, -2);
}

TEST(DotField, ADotLeftOutsideByAShrinkTurnsBackEveryTick) {
    DotField field = single_dot(900, 50, 3, 2, 100, 1, {1000, 100});
    const Box start = field.dots().front().dot;
    // The dot starts at 898..902, far beyond the new width of 500. It is still outside after each
    // step, so its direction flips each time: x1 goes 898, 900, 898 and so on, and the dot stays
    // where it is.
    for (int tick = 0; tick < 10; ++tick) {
        field.animate_dots({500, 100});
    }
    EXPECT_NEAR(field.dots().front().dot.x1, start.x1, 2);
}

TEST(DotField, PulsesBetween50And255WithClamps) {
    // 252 + 5 would be 257, so the value is held at 255 and the fade turns in the same tick; the
    // next tick already gives 250. At the low end 53 - 5 = 48 is held at 50 in the same way.
    DotField up = single_dot(0, 0, 0, 0, 252, 1);
    up.animate_dots({1, 1});
    EXPECT_EQ(up.dots().front().alpha, 255);
    EXPECT_EQ(up.dots().front().fade_dir, -5);
    up.animate_dots({1, 1});
    EXPECT_EQ(up.dots().front().alpha, 250);
    up.animate_dots({1, 1});
    EXPECT_EQ(up.dots().front().alpha, 245);

    DotField down = single_dot(0, 0, 0, 0, 53, 0);
    down.animate_dots({1, 1});
    EXPECT_EQ(down.dots().front().alpha, 50);
    EXPECT_EQ(down.dots().front().fade_dir, 5);
    down.animate_dots({1, 1});
    EXPECT_EQ(down.dots().front().alpha, 55);
}

TEST(DotField, FadedColoursTruncateEachChannel) {
    // Each channel is scaled by alpha / 255: 204 * 50 / 255 = 40, which is 28 in hexadecimal.
    EXPECT_EQ(color_text(faded({255, 204, 0}, 50)), "#322800");
    EXPECT_EQ(color_text(faded({255, 51, 0}, 150)), "#961e00");
    EXPECT_EQ(color_text(faded({255, 153, 0}, 255)), "#ff9900");
    EXPECT_EQ(color_text({10, 11, 255}), "#0a0bff");

    DotField field = single_dot(0, 0, 0, 0, 145, 1);  // pulses to 150 on the first tick
    field.animate_dots({1, 1});
    EXPECT_EQ(field.dots().front().fill, (Rgb{150, 30, 0}));
}

TEST(DotField, AcceptsAResizeOnlyWhenASideChangesBy4OrMore) {
    DotField field{std::make_unique<SeededRandom>(3)};
    // A fresh field accepts its first size. After that 503 is only 3 px away from 500, and a
    // refused size is not remembered.
    EXPECT_TRUE(field.on_canvas_configure({500, 500}));
    EXPECT_FALSE(field.on_canvas_configure({503, 503}));
    EXPECT_FALSE(field.on_canvas_configure({497, 502}));
    EXPECT_EQ(field.last_canvas_size(), (CanvasSize{500, 500}));
    EXPECT_TRUE(field.on_canvas_configure({500, 504}));
    EXPECT_EQ(field.last_canvas_size(), (CanvasSize{500, 504}));
    // Small steps add up against the last accepted size.
    EXPECT_FALSE(field.on_canvas_configure({502, 504}));
    EXPECT_TRUE(field.on_canvas_configure({504, 504}));
}

// Whether a pixel lies in any of the rectangles (half-open).
bool covered_by(const std::vector<Box>& rects, int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const Box& b) {
        return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2;
    });
}

TEST(BandedCover, CoversEveryBoxWithBandsARegionTakesAsTheyAre) {
    SeededRandom random{11};
    const CanvasSize size{640, 480};
    std::vector<Box> boxes;
    for (int i = 0; i < 300; ++i) {
        const int x = random.uniform(-20, 660);
        const int y = random.uniform(-20, 500);
        boxes.push_back({x, y, x + random.uniform(1, 14), y + random.uniform(1, 14)});
    }
    // Nothing left out; a part in the middle (a form above the canvas); one on two edges.
    for (const Box& excluded : {Box{}, Box{203, 101, 397, 333}, Box{-10, 300, 100, 490}}) {
        // For the empty Box{} this is false everywhere, as no x is both at least 0 and below 0.
        const auto in_excluded = [&](int x, int y) {
            return x >= excluded.x1 && x < excluded.x2 && y >= excluded.y1 && y < excluded.y2;
        };
        // Strips are 16 rows high, and a gap of fewer than 1900 pixels may be filled to save a
        // rectangle.
        const auto bands = banded_cover(boxes, size, 16, 1900, excluded);

        for (const Box& b : boxes) {
            for (int y = std::max(b.y1, 0); y < std::min(b.y2, size.height); ++y) {
                for (int x = std::max(b.x1, 0); x < std::min(b.x2, size.width); ++x) {
                    // Works both ways: a box's pixel on the canvas must be covered, unless it is
                    // in the excluded part, where it must not be. Boxes wholly off the canvas make
                    // these loops run zero times.
                    ASSERT_EQ(covered_by(bands, x, y), !in_excluded(x, y)) << x << "," << y;
                }
            }
        }
        long long area = 0;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const Box& b = bands[i];
            ASSERT_TRUE(b.x1 >= 0 && b.y1 >= 0 && b.x2 <= size.width && b.y2 <= size.height);
            ASSERT_TRUE(b.x1 < b.x2 && b.y1 < b.y2);
            ASSERT_FALSE(b.x1 < excluded.x2 && b.x2 > excluded.x1 && b.y1 < excluded.y2 &&
                         b.y2 > excluded.y1)
                << "a band reaches into the excluded part: " << b.x1 << "," << b.y1;
            area += static_cast<long long>(b.x2 - b.x1) * (b.y2 - b.y1);
            if (i > 0) {
                // QRegion::setRects relies on this order and on equal heights within a band; it
                // does not sort or repair what it is given.
                const Box& a = bands[i - 1];
                if (a.y1 == b.y1) {
                    ASSERT_EQ(a.y2, b.y2) << "one height per band";
                    ASSERT_LT(a.x2, b.x1) << "left to right, neither overlapping nor touching";
                } else {
                    ASSERT_LE(a.y2, b.y1) << "bands top to bottom, apart";
                }
            }
        }
        // The same rectangles, handed to a region as they are, make the region of the boxes.
        const QRect left_out{excluded.x1, excluded.y1, excluded.x2 - excluded.x1,
                             excluded.y2 - excluded.y1};
        // Built by adding one box at a time, which lets QRegion do its own merging and gives a
        // reference independent of the bands.
        QRegion exact;
        for (const Box& b : boxes) {
            exact += QRect{b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1}.intersected({0, 0, 640, 480});
        }
        exact -= left_out;
        QRegion region;
        std::vector<QRect> rects;
        for (const Box& b : bands) {
            rects.emplace_back(b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1);
        }
        region.setRects(rects.data(), static_cast<int>(rects.size()));
        // The bands may hold extra pixels from filled gaps, so the test is that they contain the
        // exact region, not that they equal it. The equal rectangle count shows that the region
        // took them unchanged.
        EXPECT_EQ(region.intersected(exact), exact);
        EXPECT_EQ(region.rectCount(), static_cast<int>(rects.size()));
        EXPECT_LT(area, 640LL * 480 * 3 / 4) << "less than the whole canvas";
    }
}

TEST(BandedCover, JoinsSpansOnlyWhenTheGapCostsLessThanARectangle) {
    const CanvasSize size{1000, 1000};
    // Two 10 x 10 boxes in one strip, 10 px apart: the gap is 100 pixels.
    const std::vector<Box> close_by{{100, 100, 110, 110}, {120, 100, 130, 110}};
    // The limit is strict: a gap of 100 pixels is filled at a cost of 101 but left open at 100.
    EXPECT_EQ(banded_cover(close_by, size, 50, 101), (std::vector<Box>{{100, 100, 130, 110}}));
    EXPECT_EQ(banded_cover(close_by, size, 50, 100),
              (std::vector<Box>{{100, 100, 110, 110}, {120, 100, 130, 110}}));
    // A cut goes where it splits no box when such a row lies within half a strip of its
    // place: this box across the row 50 stays whole, in one band with its neighbour. Off the
    // canvas a box goes; at its edge, it is cut.
    const std::vector<Box> spread{{10, 45, 20, 55}, {-30, 5, -20, 15}, {995, 60, 1005, 70}};
    // Both rectangles take the band's full height, rows 45 to 70, although one box ends at 55 and
    // the other starts at 60. The wide gap between them costs far more than 10, so they stay
    // apart.
    EXPECT_EQ(banded_cover(spread, size, 50, 10),
              (std::vector<Box>{{10, 45, 20, 70}, {995, 45, 1000, 70}}));
    // A box taller than that is cut every strip.
    EXPECT_EQ(banded_cover({{0, 0, 10, 40}}, size, 10, 10),
              (std::vector<Box>{{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 20, 10, 30}, {0, 30, 10, 40}}));
}

}  // namespace
}  // namespace zinth
