#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <unordered_map>

#include "setup_window/dot_field.h"

namespace zinth {

// Paints a DotField and drives it: a one-shot 30 ms tick armed again after each pass, and a
// dot-count adjustment 120 ms after the last accepted resize.
class DotCanvas final : public QWidget {
  public:
    static constexpr int kTickMs = 30;
    static constexpr int kResizeSettleMs = 120;
    static constexpr int kTileSize = 32;

    DotCanvas(QWidget* parent, std::unique_ptr<RandomSource> random);

    // Brings the dot count to the canvas's current size.
    void create_dots();
    // One tick: advance the model, repaint what changed, arm the next tick.
    void animate_dots();
    // Stops the ticks (the dots stand still) or starts them again.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // The part of the canvas that a widget above it covers; the animation never repaints it.
    void set_covered(const QRect& covered) { covered_ = covered; }

    const DotField& field() const { return field_; }
    bool resize_pending() const { return resize_after_.isActive(); }
    // The region the last tick asked to repaint.
    const QRegion& last_update_region() const { return last_update_; }
    // What the canvas shows. A tick only moves the model; the frame catches up, in place,
    // when it is next painted or asked for.
    const QImage& frame();
    // Redraws the whole frame, at the canvas's size, from the model.
    void redraw_frame();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void on_canvas_configure(int width, int height);
    void do_create_dots();
    // The coverage of an antialiased oval of that radius, drawn once: blending the dot's
    // colour through it is far cheaper than rasterising thousands of ovals every 30 ms.
    const QImage& mask(int r);
    void draw_dots();
    void bring_frame_up_to_date();
    CanvasSize canvas_size() const { return {width(), height()}; }

    DotField field_;
    QTimer tick_;
    QTimer resize_after_;
    QRect covered_;
    QRegion last_update_;
    std::vector<Box> changed_;
    std::unordered_map<int, QImage> masks_;
    // What the canvas shows, kept between ticks: a tick touches only the dots' places in it,
    // and a paint event copies from it without drawing anything under a complex clip.
    QImage frame_;
    std::vector<Box> drawn_;  // each dot's painted box as it stands in frame_
    bool frame_stale_ = false;
    bool paused_ = false;
};

}  // namespace zinth
