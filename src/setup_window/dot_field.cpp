#include "setup_window/dot_field.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zinth {

namespace {

constexpr std::array<int, 4> kSteps{-2, -1, 1, 2};
constexpr std::array<int, 2> kFadeSteps{-5, 5};
constexpr int kMinAlpha = 50;
constexpr int kMaxAlpha = 255;
constexpr std::size_t kMinDots = 30;
constexpr int kAreaPerDot = 3000;
constexpr int kResizeThreshold = 4;

template <typename T, std::size_t N>
T choose(RandomSource& random, const std::array<T, N>& options) {
    return options[static_cast<std::size_t>(random.uniform(0, static_cast<int>(N) - 1))];
}

CanvasSize at_least_one(CanvasSize size) {
    return {std::max(size.width, 1), std::max(size.height, 1)};
}

}  // namespace

std::string color_text(Rgb color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red & 0xff, color.green & 0xff,
                  color.blue & 0xff);
    return text;
}

Rgb faded(Rgb color, int alpha) {
    const double factor = alpha / 255.0;
    return {static_cast<int>(color.red * factor), static_cast<int>(color.green * factor),
            static_cast<int>(color.blue * factor)};
}

SeededRandom::SeededRandom() : engine_(std::random_device{}()) {}

int SeededRandom::uniform(int low, int high) {
    return std::uniform_int_distribution<int>{low, high}(engine_);
}

std::size_t target_dot_count(CanvasSize size) {
    const auto s = at_least_one(size);
    const auto area = static_cast<long long>(s.width) * s.height;
    return std::max(kMinDots, static_cast<std::size_t>(area / kAreaPerDot));
}

DotField::DotField(std::unique_ptr<RandomSource> random) : random_(std::move(random)) {}

void DotField::create_dots(CanvasSize size) {
    const auto s = at_least_one(size);
    const std::size_t target = target_dot_count(s);
    dots_.reserve(target);
    while (dots_.size() < target) {
        Dot d;
        const int x = random_->uniform(0, s.width);
        const int y = random_->uniform(0, s.height);
        d.r = random_->uniform(2, 5);
        d.color = choose(*random_, base_colors);
        d.dot = {x - d.r, y - d.r, x + d.r, y + d.r};
        d.fill = d.color;
        d.dx = choose(*random_, kSteps);
        d.dy = choose(*random_, kSteps);
        d.alpha = random_->uniform(kMinAlpha, kMaxAlpha);
        d.fade_dir = choose(*random_, kFadeSteps);
        dots_.push_back(d);
    }
    if (dots_.size() > target) {
        dots_.resize(target);  // the newest go first
    }
}

void DotField::animate_dots(CanvasSize size) {
    const auto s = at_least_one(size);
    for (Dot& d : dots_) {
        d.dot = {d.dot.x1 + d.dx, d.dot.y1 + d.dy, d.dot.x2 + d.dx, d.dot.y2 + d.dy};
        // Tested after the move: a dot crosses an edge by up to its step before it turns.
        if (d.dot.x1 < 0 || d.dot.x2 > s.width) {
            d.dx = -d.dx;
        }
        if (d.dot.y1 < 0 || d.dot.y2 > s.height) {
            d.dy = -d.dy;
        }
        d.alpha += d.fade_dir;
        if (d.alpha >= kMaxAlpha) {
            d.alpha = kMaxAlpha;
            d.fade_dir = -d.fade_dir;
        } else if (d.alpha <= kMinAlpha) {
            d.alpha = kMinAlpha;
            d.fade_dir = -d.fade_dir;
        }
        d.fill = faded(d.color, d.alpha);
    }
}

bool DotField::on_canvas_configure(CanvasSize size) {
    if (std::abs(size.width - last_canvas_size_.width) < kResizeThreshold &&
        std::abs(size.height - last_canvas_size_.height) < kResizeThreshold) {
        return false;
    }
    last_canvas_size_ = size;
    return true;
}

std::vector<Box> banded_cover(const std::vector<Box>& boxes, CanvasSize size, int strip,
                              long long pixels_per_rect, Box excluded) {
    CoverScratch scratch;
    std::vector<Box> bands;
    banded_cover(boxes, size, strip, pixels_per_rect, excluded, scratch, bands);
    return bands;
}

namespace {

// Grows a vector's room to at least `needed`, with some to spare, so that sizes that wander a
// little from tick to tick stop costing allocations after the first few.
template <typename T>
void make_room(std::vector<T>& v, std::size_t needed) {
    if (v.capacity() < needed) {
        v.reserve(needed + needed / 4 + 16);
    }
}

}  // namespace

void banded_cover(const std::vector<Box>& boxes, CanvasSize size, int strip,
                  long long pixels_per_rect, Box excluded, CoverScratch& scratch,
                  std::vector<Box>& bands) {
    using Span = CoverScratch::Span;
    bands.clear();
    const auto s = at_least_one(size);
    strip = std::max(strip, 2);
    const auto height = static_cast<std::size_t>(s.height);
    // The excluded part, on the canvas; none when empty.
    const Box ex{std::max(excluded.x1, 0), std::max(excluded.y1, 0),
                 std::min(excluded.x2, s.width), std::min(excluded.y2, s.height)};
    const bool excluding = ex.x1 < ex.x2 && ex.y1 < ex.y2;
    // How many boxes a cut above each row would split: a box [y1, y2) is split by a cut above
    // row y when y1 < y < y2.
    std::vector<int>& split = scratch.split;
    make_room(split, height + 1);
    split.assign(height + 1, 0);
    for (const Box& b : boxes) {
        const int y1 = std::max(b.y1, 0);
        const int y2 = std::min(b.y2, s.height);
        if (y2 - y1 > 1 && b.x1 < s.width && b.x2 > 0) {
            ++split[static_cast<std::size_t>(y1) + 1];
            --split[static_cast<std::size_t>(y2)];
        }
    }
    for (std::size_t y = 1; y < split.size(); ++y) {
        split[y] += split[y - 1];
    }
    // The cuts: about every `strip` rows, each where it splits the fewest boxes (the nearest
    // to its place of those), since a split box costs a rectangle on each side; and one on
    // each edge of the excluded part.
    std::vector<int>& cuts = scratch.cuts;
    // A cut comes at least half a strip after the last (or on an edge of the excluded part).
    const std::size_t most_cuts = 2 * height / static_cast<std::size_t>(strip) + 8;
    make_room(cuts, most_cuts);
    cuts.assign(1, 0);
    const auto forced = [&](int from, int to) {  // the excluded part's edge in (from, to]
        if (excluding && ex.y1 > from && ex.y1 <= to) {
            return ex.y1;
        }
        if (excluding && ex.y2 > from && ex.y2 <= to && ex.y2 < s.height) {
            return ex.y2;
        }
        return -1;
    };
    while (cuts.back() + strip + strip / 2 < s.height) {
        const int place = cuts.back() + strip;
        if (const int edge = forced(cuts.back(), place + strip / 2); edge >= 0) {
            cuts.push_back(edge);
            continue;
        }
        int best = place;
        for (int y = cuts.back() + (strip + 1) / 2; y <= place + strip / 2; ++y) {
            const auto at = static_cast<std::size_t>(y);
            const auto now = static_cast<std::size_t>(best);
            if (split[at] < split[now] ||
                (split[at] == split[now] && std::abs(y - place) < std::abs(best - place))) {
                best = y;
            }
        }
        cuts.push_back(best);
    }
    for (int edge = forced(cuts.back(), s.height - 1); edge >= 0;
         edge = forced(cuts.back(), s.height - 1)) {
        cuts.push_back(edge);
    }
    cuts.push_back(s.height);
    std::vector<std::size_t>& strip_of_row = scratch.strip_of_row;
    make_room(strip_of_row, height);
    strip_of_row.resize(height);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::fill(strip_of_row.begin() + cuts[i], strip_of_row.begin() + cuts[i + 1], i);
    }

    // Each strip's share of every box: its x-span (two, or none, where the excluded part
    // takes its middle), and the rows it needs. Counted per strip first, so that all of them
    // go into one list, strip by strip.
    const std::size_t strips = cuts.size() - 1;
    std::vector<std::size_t>& start = scratch.start;
    make_room(start, most_cuts + 1);
    start.assign(strips + 1, 0);
    const auto each_share = [&](const auto& take) {
        for (const Box& b : boxes) {
            const int x1 = std::max(b.x1, 0);
            const int x2 = std::min(b.x2, s.width);
            const int y1 = std::max(b.y1, 0);
            const int y2 = std::min(b.y2, s.height);
            if (x1 >= x2 || y1 >= y2) {
                continue;  // wholly off the canvas
            }
            for (std::size_t i = strip_of_row[static_cast<std::size_t>(y1)]; cuts[i] < y2; ++i) {
                const int top = std::max(y1, cuts[i]);
                const int bottom = std::min(y2, cuts[i + 1]);
                if (excluding && cuts[i] >= ex.y1 && cuts[i] < ex.y2 && x1 < ex.x2 && x2 > ex.x1) {
                    if (x1 < ex.x1) {
                        take(i, Span{x1, ex.x1, top, bottom});
                    }
                    if (x2 > ex.x2) {
                        take(i, Span{ex.x2, x2, top, bottom});
                    }
                } else {
                    take(i, Span{x1, x2, top, bottom});
                }
            }
        }
    };
    each_share([&](std::size_t i, const Span&) { ++start[i + 1]; });
    for (std::size_t i = 1; i <= strips; ++i) {
        start[i] += start[i - 1];
    }
    std::vector<Span>& spans = scratch.spans;
    // A box meets a few strips at most: room for three shares of each, whatever this tick's
    // count, so that it rarely has to grow.
    make_room(spans, std::max(start.back(), 3 * boxes.size()));
    spans.resize(start.back());
    std::vector<std::size_t>& next = scratch.next;
    make_room(next, most_cuts);
    next.assign(start.begin(), start.end() - 1);
    each_share([&](std::size_t i, const Span& span) { spans[next[i]++] = span; });

    make_room(bands, spans.capacity());
    for (std::size_t i = 0; i < strips; ++i) {
        const auto begin = spans.begin() + static_cast<std::ptrdiff_t>(start[i]);
        const auto end = spans.begin() + static_cast<std::ptrdiff_t>(start[i + 1]);
        if (begin == end) {
            continue;
        }
        std::sort(begin, end, [](const Span& a, const Span& b) { return a.x1 < b.x1; });
        int top = begin->y1;
        int bottom = begin->y2;
        for (auto it = begin; it != end; ++it) {
            top = std::min(top, it->y1);
            bottom = std::max(bottom, it->y2);
        }
        // A gap is worth keeping when its pixels, the band's height tall, cost more than
        // the rectangle that keeping it adds; one across the excluded part is always kept.
        const bool beside = excluding && cuts[i] >= ex.y1 && cuts[i] < ex.y2;
        const long long band_height = bottom - top;
        const std::size_t first = bands.size();
        for (auto it = begin; it != end; ++it) {
            if (bands.size() > first) {
                Box& last = bands.back();
                const long long gap = it->x1 - last.x2;
                const bool across = beside && last.x2 <= ex.x1 && it->x1 >= ex.x2;
                if (gap * band_height < pixels_per_rect && !across) {
                    last.x2 = std::max(last.x2, it->x2);
                    continue;
                }
            }
            bands.push_back({it->x1, top, it->x2, bottom});
        }
    }
}

}  // namespace zinth
