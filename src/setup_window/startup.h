#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string_view>
#include <variant>

#include "setup_window/main_window.h"

namespace zinth {

inline constexpr std::string_view dragon_black_path = "images/dragon_black.png";
inline constexpr std::string_view dragon_green_path = "images/dragon_green.png";
inline constexpr std::string_view zinth_logo_path = "images/zinth_logo.png";

// Edge lengths in pixels: the dragon logos and the splash picture are scaled to fit them, the
// splash window is a square of `splash`.
struct StartupSizes {
    int logo = 150;
    int splash_image = 200;
    int splash = 300;
};
inline constexpr StartupSizes kStartupSizes{};
inline constexpr QPoint kSplashPosition{600, 300};
inline constexpr int kSplashMs = 2000;
// How long the splash waits for the window system to say it is on the screen; past that its
// two seconds start all the same, and start again if it is shown later.
inline constexpr int kSplashExposeWaitMs = 1000;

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

// The splash's two seconds. They count from the moment the splash is on the screen: then the
// two timers are started, and the main window (background, then form) is built right after the
// splash's first paint, hidden, so that building it never lengthens the splash or delays its
// first picture. The first timer destroys the splash, the second shows the main window.
class SplashSequence final : public QObject {
  public:
    SplashSequence(const QPixmap& splash_image, FormImages images, StartupParts parts);
    ~SplashSequence() override;
    SplashSequence(const SplashSequence&) = delete;
    SplashSequence& operator=(const SplashSequence&) = delete;

    // The splash while it is up, and nothing after.
    QWidget* splash() const { return splash_.data(); }
    // The main window once it is built (within moments of the splash's first paint), and
    // nothing before.
    MainWindow* root() const { return root_.get(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // From now: both timers (again, if the splash reached the screen only after the wait for
    // it ran out), and the main window's build, queued behind the paint.
    void count_from_now();
    void build_root();
    void end_splash();
    void show_root();

    QPointer<QWidget> splash_;
    FormImages images_;
    StartupParts parts_;
    std::unique_ptr<MainWindow> root_;
    QTimer splash_end_;
    QTimer root_show_;
    bool exposed_ = false;
};

struct RunningSetup {
    std::unique_ptr<SplashSequence> sequence;
};

// Every start-up step short of the event loop: checks the images in order and decodes them,
// then shows the splash, which builds and later shows the main window once the event loop
// runs. When a file is missing or undecodable, says why, and no window has been shown.
std::variant<RunningSetup, StartupError> start_setup(const QString& base, StartupParts parts);

// The borderless splash at its fixed place, shown; it reaches the screen once the event loop
// runs.
QWidget* show_splash(const QPixmap& image);

}  // namespace zinth
