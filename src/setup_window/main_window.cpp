#include "setup_window/main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QResizeEvent>

namespace zinth {

namespace {

// The main window as assistive technology sees it: a window, named by its title (a plain
// widget would be a "filler", announced without a window's role or title).
QAccessibleInterface* window_accessible(const QString&, QObject* object) {
    if (auto* window = dynamic_cast<MainWindow*>(object)) {
        return new QAccessibleWidget(window, QAccessible::Window);
    }
    return nullptr;
}

// Installs it, once, before the first window is built; a main window has no parent.
QWidget* no_parent_with_window_accessible() {
    static const bool installed = [] {
        QAccessible::installFactory(window_accessible);
        return true;
    }();
    (void)installed;
    return nullptr;
}

}  // namespace

MainWindow::MainWindow(FormImages images, SendOperation send, OutcomePresenter present,
                       std::unique_ptr<RandomSource> random)
    : QWidget(no_parent_with_window_accessible()) {
    setWindowTitle(QStringLiteral("ZINTH Device Setup"));
    resize(kInitialSize, kInitialSize);

    // The background first, so that the form lies above it. The canvas covers the whole
    // window, so the window itself needs no colour of its own.
    canvas_ = new DotCanvas(this, std::move(random));
    canvas_->setGeometry(rect());  // the real size already, before the window is first shown
    canvas_->create_dots();
    canvas_->animate_dots();

    form_ = new SetupForm(std::move(images), std::move(send), std::move(present), this);
    // The dots stand still while a send is under way.
    form_->set_busy_listener([this](bool busy) { canvas_->set_paused(busy); });
    place_children();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_children();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    form_->cancel_send();
    QWidget::closeEvent(event);
}

void MainWindow::place_children() {
    canvas_->setGeometry(rect());
    // The form keeps its natural size and its centre at the window's centre; in a window
    // smaller than the form, its edges are cut off.
    const QSize natural = form_->sizeHint();
    const QRect centred{QPoint{(width() - natural.width()) / 2, (height() - natural.height()) / 2},
                        natural};
    form_->setGeometry(centred);
    canvas_->set_covered(centred);
}

}  // namespace zinth
