/*
 * Reports a failed start in two places, flushing the stream text before the modal box blocks.
 */
#include "setup_window/startup_error.h"

#include <QMessageBox>

namespace zinth {

void report_startup_error(const StartupError& error, std::ostream& err) {
    err << error.text().toStdString() << '\n' << std::flush;
    QMessageBox::critical(nullptr, QString::fromLatin1(kStartupErrorTitle), error.dialog_text());
}

}  // namespace zinth
