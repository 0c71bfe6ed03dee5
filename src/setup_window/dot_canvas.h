#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "setup_window/dot_field.h"

namespace zinth {

// An antialiased oval's coverage, with the reach of each row: nonzero in [begin, end), full
// in [solid_begin, solid_end).
struct DotMask {
    struct Row {
        int begin;
        int solid_begin;
        int solid_end;
        int end;
    };
    QImage coverage;  // Format_Alpha8
    std::vector<Row> rows;
};

// Paints a DotField and drives it: a one-shot 30 ms tick armed again after each pass, and a
// dot-count adjustment 120 ms after the last accepted resize.
//
// It keeps no picture of its own. A tick asks for a repaint of the places the dots left and
// entered, merged into a few rectangles; the paint fills those with the background and draws
// every dot that meets them, straight into the window's backing store, which holds the rest
// of the picture between paints.
class DotCanvas final : public QWidget {
  public:
    static constexpr int kTickMs = 30;
    static constexpr int kResizeSettleMs = 120;
    // What one more rectangle in a repaint costs, as the screen pixels that would cost the
    // same to send to the screen (benchmarks/flush_bench measures it), and the height of the
    // strips that the repaint region is banded in, in screen pixels (the best of those
    // scripts/bench tried).
    static constexpr long long kPixelsPerRect = 1900;
    static constexpr int kStrip = 24;

    DotCanvas(QWidget* parent, std::unique_ptr<RandomSource> random);

    // Brings the dot count to the canvas's current size.
    void create_dots();
    // One tick: advance the model, ask for a repaint of what changed, arm the next tick.
    void animate_dots();
    // The region a tick repaints for the boxes that changed (canvas coordinates, half-open):
    // banded_cover at a strip height and a rectangle's worth given in screen pixels, on a
    // screen of that pixel ratio.
    static QRegion repaint_region(const std::vector<Box>& changed, CanvasSize size,
                                  qreal pixel_ratio, int strip = kStrip,
                                  long long pixels_per_rect = kPixelsPerRect);
    // Stops the ticks (the dots stand still) or starts them again.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // The part of the canvas that a widget above it covers; the animation never repaints it.
    void set_covered(const QRect& covered) { covered_ = covered; }

    const DotField& field() const { return field_; }
    bool resize_pending() const { return resize_after_.isActive(); }
    // The region the last tick asked to repaint.
    const QRegion& last_update_region() const { return last_update_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void on_canvas_configure(int width, int height);
    void do_create_dots();
    // The coverage of an antialiased oval of that radius at the target's pixel ratio, drawn
    // once: blending a dot's colour through it is far cheaper than rasterising thousands of
    // ovals every 30 ms.
    const DotMask& mask(int r, int pixel_ratio);
    // Paints `region` whole, straight into the image that is being painted (the window's
    // backing store): the background, and every dot that meets it. `device` maps the
    // canvas's coordinates into the image.
    void paint_whole(QImage& target, const QTransform& device, const QRegion& region);
    // Paints what the last tick changed, trusting the rest of the image: the dots' old
    // places back to the background, then every dot in its new place. `device` maps the
    // canvas onto whole pixels.
    void paint_after_tick(QImage& target, const QTransform& device);
    // Marks the dots whose old and new places meet no other dot's (alone_).
    void mark_alone();
    CanvasSize canvas_size() const { return {width(), height()}; }

    DotField field_;
    QTimer tick_;
    QTimer resize_after_;
    QRect covered_;
    QRegion last_update_;
    std::vector<Box> painted_;  // each dot's painted box as the last tick placed it
    std::vector<DotMask> masks_;  // by radius, for the pixel ratio below; null until used
    int masks_ratio_ = 0;
    std::vector<Box> cleared_;  // the dots' places to clear on the next paint after a tick
    bool tick_pending_paint_ = false;
    bool paint_whole_ = false;
    // Kept between paints for their storage.
    std::vector<QRect> new_boxes_;
    std::vector<std::pair<int, std::size_t>> new_by_top_;
    std::vector<std::size_t> here_;
    std::vector<std::uint8_t> crowding_;
    std::vector<bool> alone_;
    bool paused_ = false;
};

}  // namespace zinth
