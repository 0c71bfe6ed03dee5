// Cost of one animation tick: the model's step, and one frame painted into an offscreen image,
// whole versus only the tiles the tick really repaints.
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

// Paints the canvas into an image, clipped to `region` as a paint event would be.
void paint(zinth::DotCanvas& canvas, QImage& target, const QRegion& region) {
    canvas.render(&target, {}, region, QWidget::DrawChildren);
}

void frame(benchmark::State& state, bool partial) {
    const auto size = size_for(state.range(0));
    zinth::DotCanvas canvas{nullptr, std::make_unique<zinth::SeededRandom>(1)};
    canvas.resize(size.width, size.height);
    canvas.create_dots();
    QImage target{size.width, size.height, QImage::Format_RGB32};
    const QRegion whole{canvas.rect()};
    double area = 0;
    for (auto _ : state) {
        canvas.animate_dots();
        const QRegion& region = partial ? canvas.last_update_region() : whole;
        paint(canvas, target, region);
        area = 0;
        for (const QRect& r : region) {
            area += r.width() * r.height();
        }
    }
    state.counters["repainted_%"] = 100.0 * area / (size.width * size.height);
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
