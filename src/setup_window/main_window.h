#pragma once

#include <QWidget>

#include <memory>

#include "setup_window/dot_canvas.h"
#include "setup_window/setup_form.h"

namespace zinth {

// The main window: the dot canvas over its whole area and the setup form at its centre, at
// the form's natural size. It owns every widget and both logo images for the whole run.
class MainWindow final : public QWidget {
  public:
    static constexpr int kInitialSize = 500;

    MainWindow(FormImages images, SendOperation send, OutcomePresenter present,
               std::unique_ptr<RandomSource> random);

    DotCanvas* canvas() const { return canvas_; }
    SetupForm* form() const { return form_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    // Closing ends a send under way: the window goes at once, and no box follows it.
    void closeEvent(QCloseEvent* event) override;

  private:
    void place_children();

    DotCanvas* canvas_ = nullptr;
    SetupForm* form_ = nullptr;
};

}  // namespace zinth
