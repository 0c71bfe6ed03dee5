#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "setup_window/dot_field.h"

namespace zinth {

// Paints a DotField and drives it: a one-shot 30 ms tick armed again after each pass, and a
// dot-count adjustment 120 ms after the last accepted resize.
//
// A tick only moves the model and asks for a repaint of the places the dots left and
// entered, merged into a few tens of rectangles. The paint fills whatever region it is given
// with the background and draws every dot that meets it from a sprite, all through QPainter,
// so that it is right at any pixel ratio and on any kind of backing store.
class DotCanvas final : public QWidget {
  public:
    static constexpr int kTickMs = 30;
    static constexpr int kResizeSettleMs = 120;
    // What one more rectangle in a repaint costs, as the screen pixels that would cost the
    // same to paint and send to the screen, and the height of the strips that the repaint
    // region is banded in, in screen pixels (the best of those scripts/bench tried).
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
    // Where each dot's sprite may reach now.
    void note_painted_boxes();
    // The cell of sprites_ that holds this dot's look, drawn there the first time it is asked
    // for: an antialiased oval of the dot's radius in its present colour.
    QRect sprite(const Dot& dot);
    CanvasSize canvas_size() const { return {width(), height()}; }

    DotField field_;
    QTimer tick_;
    QTimer resize_after_;
    QRect covered_;
    QRegion last_update_;
    std::vector<Box> painted_;  // each dot's painted box as the last tick placed it
    qreal pixel_ratio_;         // of the last paint; the window's until then
    // One sheet of sprites at pixel_ratio_, a square cell per look (radius and colour).
    QImage sprites_;
    int cell_ = 0;
    std::unordered_map<std::uint32_t, QRect> sprite_cells_;
    bool paused_ = false;
};

}  // namespace zinth
