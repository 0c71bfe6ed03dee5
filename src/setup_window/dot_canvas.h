#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "setup_window/dot_field.h"

namespace zinth {

// Paints a DotField and drives it: a one-shot 30 ms tick armed again after each pass, and a
// dot-count adjustment 120 ms after the last accepted resize.
//
// A tick only moves the model and asks for a repaint of the places the dots left and
// entered, merged into a few tens of rectangles. The paint fills whatever region it is given
// with the background and draws every dot that meets it from a sprite, all through QPainter,
// so that it is right at any pixel ratio and on any kind of backing store. The sprites, one
// for every look a dot can take, are drawn before the window first shows, and the tick's
// working memory is kept: once running, a tick and its paint allocate nothing of their own.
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
    // Stops the ticks (the dots stand still) or starts them again.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    // The part of the canvas that a widget above it covers; the animation never repaints it.
    void set_covered(const QRect& covered) { covered_ = covered; }

    const DotField& field() const { return field_; }
    bool resize_pending() const { return resize_after_.isActive(); }
    // The region the last tick asked to repaint.
    QRegion last_update_region() const;
    // Paints the part `area` of the canvas (canvas coordinates) with the painter, which is
    // open on the canvas's device; the paint event's work.
    void paint(QPainter& painter, const QRect& area);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void on_canvas_configure(int width, int height);
    void do_create_dots();
    // Where each dot's sprite may reach now.
    void note_painted_boxes();
    // Every look's sprite at this pixel ratio, in one sheet: an antialiased oval of each
    // radius in each colour at each brightness.
    void draw_sprites(qreal ratio);
    // The cell of sprites_ that holds this dot's look.
    const QRect& sprite(const Dot& dot) const;
    CanvasSize canvas_size() const { return {width(), height()}; }
    // The bands a tick repaints for the boxes in changed_: banded_cover at a strip height and
    // a rectangle's worth given in screen pixels, on this screen's pixel ratio, leaving out
    // what lies under the covered part.
    void find_bands();

    DotField field_;
    QTimer tick_;
    QTimer resize_after_;
    QRect covered_;
    std::vector<Box> painted_;  // each dot's painted box as the last tick placed it
    std::vector<Box> changed_;  // the last tick's boxes: where the dots were and are
    std::vector<Box> bands_;    // what the last tick repaints, banded
    CoverScratch scratch_;
    qreal pixel_ratio_;  // of the sprites and the last paint; the window's until then
    QColor background_;
    QImage sprites_;
    std::vector<QRect> sprite_cells_;  // by look_index()
    bool paused_ = false;
};

}  // namespace zinth
