#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <string_view>
#include <variant>

#include "setup_window/main_window.h"

namespace zinth {

inline constexpr std::string_view dragon_black_path = "images/dragon_black.png";
inline constexpr std::string_view dragon_green_path = "images/dragon_green.png";
inline constexpr std::string_view zinth_logo_path = "images/zinth_logo.png";

inline constexpr int kLogoSize = 150;
inline constexpr int kSplashImageSize = 200;
inline constexpr int kSplashSize = 300;
inline constexpr QPoint kSplashPosition{600, 300};
inline constexpr int kSplashMs = 2000;
inline constexpr int kSplashExposeWaitMs = 250;

// The directory that holds the program's own file. A packaged program (a Windows folder with
// its DLLs, an AppImage) keeps its data files beside the executable, so this serves there too.
QString resource_base();
// `relative` joined to `base`, nothing normalised; the file need not exist.
QString resource_path(const QString& base, std::string_view relative);
QString resource_path(std::string_view relative);

// Why start-up stopped: a missing image, or one the image reader could not decode.
struct StartupError {
    enum class Kind { missing, undecodable };
    Kind kind;
    QString path;    // with the platform's separators
    QString reason;  // the image reader's words, for an undecodable image

    // For the error stream: "فایل پیدا نشد: " and the path, or the path and the reader's words.
    QString text() const;
    // The same for a dialog: the Persian sentence laid out right to left, and the path kept
    // left to right inside it, by Unicode isolates.
    QString dialog_text() const;
};

// Decodes a PNG and scales it to exactly size x size device-independent pixels, drawn at
// `pixel_ratio` physical pixels to each. On failure, the reader's error text. Safe on any
// thread.
std::variant<QImage, QString> load_scaled(const QString& path, int size, qreal pixel_ratio = 1);

struct StartupParts {
    SendOperation send;
    OutcomePresenter present = present_in_message_box;
    std::unique_ptr<RandomSource> random;
};

struct RunningSetup {
    std::unique_ptr<MainWindow> root;  // hidden until the splash has been up for 2000 ms
};

// Every start-up step short of the event loop: checks the images in order and decodes them,
// shows the splash, then builds the main window (background, then form) and keeps it hidden.
// When a file is missing or undecodable, says why, and no window has been shown.
std::variant<RunningSetup, StartupError> start_setup(const QString& base, StartupParts parts);

// The borderless splash at its fixed place, put on the screen: returns once the window
// system has shown it (or after kSplashExposeWaitMs at the most).
QWidget* show_splash(const QPixmap& image);
// The two timers that end the splash, armed together: the first destroys it, the second
// shows the main window.
void end_splash_after(QWidget* splash, QWidget* root);

}  // namespace zinth
