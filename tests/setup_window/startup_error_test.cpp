/*
 * Follows a failed start through to what the user sees: start_setup runs on an empty folder, the
 * StartupError it returns goes to report_startup_error, and both the box and the stream text are
 * checked against it. What the box showed is copied out by a callback while it is up and asserted
 * once the report has returned.
 */
#include "setup_window/startup_error.h"

#include <QDir>
#include <QMessageBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

#include "support/qt_test_support.h"
#include "support/scripted_random.h"

namespace zinth {
namespace {

// topLevelWidgets also lists hidden windows, so each one is tested for visibility.
std::vector<QWidget*> visible_windows() {
    std::vector<QWidget*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) {
            shown.push_back(w);
        }
    }
    return shown;
}

// A start with no images beside the program, on whatever platform the test runs (offscreen
// under CTest): the error box with the text, and no other window before or beside it; the same
// text on the error stream.
TEST(StartupError, AMissingImageIsShownInABoxAloneAndOnTheErrorStream) {
    QTemporaryDir empty;
    auto started = start_setup(
        empty.path(),
        {[](const DeviceSettings&, std::stop_token) { return missing_fields_outcome(); },
         [](QWidget*, const SendOutcome&) {}, std::make_unique<testing::ScriptedRandom>()});
    ASSERT_TRUE(std::holds_alternative<StartupError>(started));
    const StartupError& error = std::get<StartupError>(started);
    EXPECT_TRUE(visible_windows().empty());

    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QWidget*> shown_with_it;
    QMessageBox* seen = nullptr;
    // Set up before the report because the box appears during that call. Afterwards seen is only
    // compared as an address, so the box itself may already be gone.
    testing::when_box_shows([&](QMessageBox* box) {
        seen = box;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        shown_with_it = visible_windows();
    });
    std::ostringstream err;
    report_startup_error(error, err);

    ASSERT_NE(seen, nullptr) << "no box";
    EXPECT_EQ(title, QStringLiteral("ZINTH Device Setup"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    const QString path = QDir::toNativeSeparators(resource_path(empty.path(), dragon_black_path));
    EXPECT_EQ(text, error.dialog_text());
    // U+2066 opens a left-to-right run for the path in the box; the stream text below must match
    // exactly, without that mark.
    EXPECT_TRUE(text.contains(QString::fromUtf8("فایل پیدا نشد: ") + QChar{0x2066} + path))
        << text.toStdString();
    EXPECT_EQ(shown_with_it, std::vector<QWidget*>{seen}) << "the box alone";
    EXPECT_EQ(err.str(), (QString::fromUtf8("فایل پیدا نشد: ") + path).toStdString() + "\n");
    EXPECT_TRUE(visible_windows().empty()) << "nothing after the box";
}

}  // namespace
}  // namespace zinth
