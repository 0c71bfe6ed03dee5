#pragma once

// The animated background as plain data: dots that drift, bounce off the edges and pulse.
// No drawing happens here; the canvas widget paints what this model holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zinth {

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Box {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

inline constexpr std::array<Rgb, 3> base_colors{{{255, 51, 0}, {255, 153, 0}, {255, 204, 0}}};

struct Dot {
    Box dot;  // the oval's bounding box on the canvas
    int dx = 1;
    int dy = 1;
    int r = 2;
    Rgb color;  // at full brightness
    int alpha = 255;
    int fade_dir = 5;
    Rgb fill;  // what is drawn now: `color` until the first tick, then `color` at `alpha`
};

// "#rrggbb" in lower-case hex.
std::string color_text(Rgb color);
// Each channel times alpha / 255, truncated.
Rgb faded(Rgb color, int alpha);

// Uniform integers over an inclusive range. Tests replace it to make runs repeatable.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual int uniform(int low, int high) = 0;
};

class SeededRandom final : public RandomSource {
  public:
    SeededRandom();  // seeded differently on every run
    explicit SeededRandom(std::uint32_t seed) : engine_(seed) {}
    int uniform(int low, int high) override;

  private:
    std::mt19937 engine_;
};

struct CanvasSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

// max(30, W * H / 3000), with each side raised to at least 1.
std::size_t target_dot_count(CanvasSize size);

class DotField {
  public:
    explicit DotField(std::unique_ptr<RandomSource> random);

    // Adds dots at the end, or removes the newest, until the count fits the canvas.
    void create_dots(CanvasSize size);
    // One animation step: move, bounce, pulse.
    void animate_dots(CanvasSize size);
    // A resize of the canvas. True when it differs from the last accepted size by 4 px or
    // more on either side, which is when the dot count is to be adjusted.
    bool on_canvas_configure(CanvasSize size);

    const std::vector<Dot>& dots() const { return dots_; }
    CanvasSize last_canvas_size() const { return last_canvas_size_; }

  private:
    std::unique_ptr<RandomSource> random_;
    std::vector<Dot> dots_;
    CanvasSize last_canvas_size_;
};

// Rectangles (half-open: x1 <= x < x2) that together cover the part of every box that lies
// on the canvas, banded as a region wants them: sorted by top, then left; all of one band the
// same height; none overlapping or touching. The canvas is cut into strips `strip` pixels
// tall; in each, the boxes reaching into it give spans, and neighbouring spans are joined when
// the gap between them costs fewer pixels than `pixels_per_rect` (what one more rectangle
// costs to paint and flush, counted in pixels). Each band is only as tall as its boxes need.
// Nothing of `excluded` (half-open; empty for none) is covered: a strip edge lies on each of
// its top and bottom, and no span reaches into it.
std::vector<Box> banded_cover(const std::vector<Box>& boxes, CanvasSize size, int strip,
                              long long pixels_per_rect, Box excluded = {});

// The working memory of banded_cover, kept from call to call so that a tick allocates nothing
// once the sizes have been seen.
struct CoverScratch {
    struct Span {
        int x1;
        int x2;
        int y1;
        int y2;
    };
    std::vector<int> split;
    std::vector<int> cuts;
    std::vector<std::size_t> strip_of_row;
    std::vector<std::size_t> start;
    std::vector<std::size_t> next;
    std::vector<Span> spans;
};
// The same, into `bands` (cleared first), with the scratch's memory.
void banded_cover(const std::vector<Box>& boxes, CanvasSize size, int strip,
                  long long pixels_per_rect, Box excluded, CoverScratch& scratch,
                  std::vector<Box>& bands);

}  // namespace zinth
