// Cost of one animation tick: the model's step, the repaint region it asks for, and the
// canvas painting a frame into an image, whole versus only the region a tick repaints.
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include "setup_window/dot_canvas.h"
#include "setup_window/dot_field.h"

namespace {

zinth::CanvasSize size_for(std::int64_t dots) {
    return dots > 1000 ? zinth::CanvasSize{3840, 2160} : zinth::CanvasSize{1920, 1080};
}

void model_tick(benchmark::State& state) {
    const auto size = size_for(state.range(0));
    zinth::DotField field{std::make_unique<zinth::SeededRandom>(1)};
    field.create_dots(size);
    for (auto _ : state) {
        field.animate_dots(size);
        benchmark::DoNotOptimize(field.dots().data());
    }
    state.counters["dots"] = static_cast<double>(field.dots().size());
}
BENCHMARK(model_tick)->Arg(691)->Arg(2764)->Unit(benchmark::kMicrosecond);

// The tick as the canvas runs it: the model's step and the region to repaint, with the
// pixels (the screen's, at the pixel ratio QT_SCALE_FACTOR gives) and rectangles that region
// sends to the screen.
void region(benchmark::State& state) {
    const auto size = size_for(state.range(0));
    zinth::DotCanvas canvas{nullptr, std::make_unique<zinth::SeededRandom>(1)};
    canvas.resize(size.width, size.height);
    canvas.create_dots();
    const double ratio = canvas.devicePixelRatioF();
    double pixels = 0;
    double rects = 0;
    long long ticks = 0;
    for (auto _ : state) {
        canvas.animate_dots();
        state.PauseTiming();
        for (const QRect& r : canvas.last_update_region()) {
            pixels += static_cast<double>(r.width()) * r.height() * ratio * ratio;
        }
        rects += canvas.last_update_region().rectCount();
        ++ticks;
        state.ResumeTiming();
    }
    state.counters["pixels"] = pixels / static_cast<double>(ticks);
    state.counters["rects"] = rects / static_cast<double>(ticks);
}
BENCHMARK(region)->Arg(691)->Arg(2764)->Unit(benchmark::kMicrosecond);

void frame(benchmark::State& state, bool partial) {
    const auto size = size_for(state.range(0));
    zinth::DotCanvas canvas{nullptr, std::make_unique<zinth::SeededRandom>(1)};
    canvas.resize(size.width, size.height);
    canvas.create_dots();
    QImage target{size.width, size.height, QImage::Format_RGB32};
    canvas.render(&target);
    for (auto _ : state) {
        canvas.animate_dots();
        if (partial) {
            // As a window's backing store is painted: only the region, the rest kept.
            const QRegion& region = canvas.last_update_region();
            canvas.render(&target, region.boundingRect().topLeft(), region);
        } else {
            canvas.render(&target);
        }
    }
}
void full_frame(benchmark::State& state) {
    frame(state, false);
}
void partial_frame(benchmark::State& state) {
    frame(state, true);
}
BENCHMARK(full_frame)->Arg(691)->Arg(2764)->Unit(benchmark::kMicrosecond);
BENCHMARK(partial_frame)->Arg(691)->Arg(2764)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app{argc, argv};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
