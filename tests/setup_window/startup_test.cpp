/*
 * Tests start-up from both ends: with a missing or undecodable image start_setup must return a
 * StartupError and leave no window, and with all the images it must return a RunningSetup whose
 * sequence shows the splash and then the main window. The failure tests vary the contents of a
 * temporary resource folder. The timing test puts event filters and a slow random source on one
 * shared clock, so that the splash's appearance, the start of the build and the main window's
 * showing can be compared. The last test checks image scaling alone, with no window.
 */
#include "setup_window/startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/qt_test_support.h"
#include "support/scripted_random.h"

namespace zinth {
namespace {

using testing::wait_until;

constexpr std::string_view kAllImages[] = {dragon_black_path, dragon_green_path, zinth_logo_path};

// A resource folder with the named images copied from the project, and others written as
// given (for undecodable files).
struct ResourceDir {
    // Deletes the folder when it is destroyed, so a ResourceDir has to outlive every use of its
    // paths.
    QTemporaryDir dir;

    // QFile::copy creates no folders, so images has to exist before the first copy.
    explicit ResourceDir(std::initializer_list<std::string_view> present) {
        QDir{dir.path()}.mkpath(QStringLiteral("images"));
        for (const auto relative : present) {
            QFile::copy(QStringLiteral(ZINTH_SOURCE_DIR "/") + to_qstring(relative),
                        resource_path(dir.path(), relative));
        }
    }
    // WriteOnly truncates, so this replaces an image the constructor has already copied.
    // ASSERT_TRUE returns from this helper only, not from the test that called it.
    void write(std::string_view relative, const QByteArray& bytes) const {
        QFile file{resource_path(dir.path(), relative)};
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString path(std::string_view relative) const { return resource_path(dir.path(), relative); }
};

// Makes new parts on each call, because the random source is held by a unique_ptr and start_setup
// takes it over.
StartupParts quiet_parts() {
    return {[](const DeviceSettings&, std::stop_token) { return missing_fields_outcome(); },
            [](QWidget*, const SendOutcome&) {}, std::make_unique<testing::ScriptedRandom>()};
}

bool any_window_visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return true;
    }
    return false;
}

// Gives an empty string when the start succeeded, so a comparison with an expected message fails
// instead of std::get throwing.
QString error_text(const std::variant<RunningSetup, StartupError>& result) {
    const auto* error = std::get_if<StartupError>(&result);
    return error != nullptr ? error->text() : QString{};
}

QString missing(const ResourceDir& r, std::string_view relative) {
    return QString::fromUtf8("فایل پیدا نشد: ") + QDir::toNativeSeparators(r.path(relative));
}

TEST(Startup, StopsAtTheFirstMissingImageInOrderBeforeAnyWindow) {
    const ResourceDir none{};
    const ResourceDir no_green{dragon_black_path, zinth_logo_path};
    const ResourceDir no_splash{dragon_black_path, dragon_green_path};
    // Pointers, because a ResourceDir holds a QTemporaryDir and cannot be copied into the array.
    // The empty folder lacks all three images yet must name only the black dragon, which shows
    // that the search stops at the first one.
    const std::pair<const ResourceDir*, std::string_view> cases[] = {
        {&none, dragon_black_path}, {&no_green, dragon_green_path}, {&no_splash, zinth_logo_path}};
    for (const auto& [resources, first_missing] : cases) {
        auto result = start_setup(resources->dir.path(), quiet_parts());
        ASSERT_TRUE(std::holds_alternative<StartupError>(result));
        EXPECT_EQ(error_text(result), missing(*resources, first_missing));
        // In a dialog: the sentence right to left, the path inside it left to right.
        const QString path = QDir::toNativeSeparators(resources->path(first_missing));
        // The marks nest: U+2067 opens the right-to-left sentence, U+2066 the left-to-right path,
        // and the two U+2069 close the path and then the sentence.
        EXPECT_EQ(std::get<StartupError>(result).dialog_text(),
                  QChar{0x2067} + QString::fromUtf8("فایل پیدا نشد: ") + QChar{0x2066} + path +
                      QChar{0x2069} + QChar{0x2069});
        EXPECT_FALSE(any_window_visible());
    }
}

TEST(Startup, StopsOnAnUndecodableImageWithTheReadersError) {
    for (const auto broken : kAllImages) {
        // Built anew in each round so that exactly one image is broken at a time.
        ResourceDir resources{dragon_black_path, dragon_green_path, zinth_logo_path};
        resources.write(broken, "this is not a PNG");
        auto result = start_setup(resources.dir.path(), quiet_parts());
        ASSERT_TRUE(std::holds_alternative<StartupError>(result));
        // The file first, then the reader's own words.
        const QString prefix = QDir::toNativeSeparators(resources.path(broken)) + QStringLiteral(": ");
        const QString error = error_text(result);
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        // Only asks that some text follows the prefix, since the wording belongs to the image
        // reader.
        EXPECT_GT(error.size(), prefix.size());
        EXPECT_FALSE(any_window_visible());
        // Runs events already queued, so a window whose showing was merely posted would be caught
        // by the next check.
        QApplication::processEvents();
        EXPECT_FALSE(any_window_visible()) << "nothing is left to show later";
    }
}

// A random source whose first draw takes its time: a main window that is slow to build.
class SlowFirstDraw final : public RandomSource {
  public:
    SlowFirstDraw(std::chrono::milliseconds delay, std::optional<qint64>* started_at,
                  const QElapsedTimer* clock)
        : delay_(delay), started_at_(started_at), clock_(clock) {}
    // The optional is both the record and the once-only switch: later draws find it set and return
    // at once. It lives in the test, which can still read it after the source has been moved into
    // start_setup.
    int uniform(int low, int) override {
        if (!started_at_->has_value()) {
            *started_at_ = clock_->elapsed();
            // Blocks the thread that is building the window, so no timer or paint event is handled
            // there meanwhile.
            std::this_thread::sleep_for(delay_);
        }
        return low;
    }

  private:
    std::chrono::milliseconds delay_;
    std::optional<qint64>* started_at_;
    const QElapsedTimer* clock_;
};

// When a window first receives an event of one type, on one clock.
struct FirstEvent : QObject {
    QEvent::Type type;
    const QElapsedTimer* clock;
    std::optional<qint64> at;
    std::function<void()> then;
    FirstEvent(QEvent::Type t, const QElapsedTimer* c, std::function<void()> f = {})
        : type(t), clock(c), then(std::move(f)) {}
    // Keeps the first time only, and sets it before calling then. Returning false lets the event
    // go on to its receiver, so watching does not change what the windows do.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type && !at) {
            at = clock->elapsed();
            if (then) {
                then();
            }
        }
        return false;
    }
};

TEST(Startup, ShowsTheSplashAtItsPlaceForTwoSecondsFromItsAppearanceThenTheMainWindow) {
    const ResourceDir resources{dragon_black_path, dragon_green_path, zinth_logo_path};
    QElapsedTimer clock;
    clock.start();
    std::optional<qint64> build_started;
    StartupParts parts = quiet_parts();
    // Building the main window takes 600 ms here: the splash's two seconds must not grow.
    parts.random = std::make_unique<SlowFirstDraw>(std::chrono::milliseconds{600}, &build_started, &clock);
    // The splash's appearance: the window system's first expose of a window, which may come
    // while the splash is being shown or later.
    FirstEvent exposed{QEvent::Expose, &clock};
    FirstEvent painted{QEvent::Paint, &clock};
    // Installed on the application before start_setup, since the splash may be exposed inside that
    // call, before the test has any pointer to it.
    qApp->installEventFilter(&exposed);
    qApp->installEventFilter(&painted);
    auto result = start_setup(resources.dir.path(), std::move(parts));
    if (!std::holds_alternative<RunningSetup>(result)) {
        qApp->removeEventFilter(&exposed);
        qApp->removeEventFilter(&painted);
        FAIL() << "start-up stopped";
    }
    const SplashSequence& sequence = *std::get<RunningSetup>(result).sequence;

    QWidget* splash = sequence.splash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(splash->geometry(), QRect(600, 300, 300, 300));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    auto* picture = splash->findChild<QLabel*>();
    ASSERT_NE(picture, nullptr);
    // This size is the pixel size divided by the pixmap's ratio, so 200 x 200 holds on a
    // high-density screen too.
    EXPECT_EQ(picture->pixmap().deviceIndependentSize(), QSizeF(200, 200));
    // Turns null when the splash is deleted, so its end can be checked without touching a dangling
    // pointer.
    QPointer<QWidget> splash_alive{splash};

    // The main window exists before it is shown. This wait ends between the two, while the splash
    // must still be there.
    ASSERT_TRUE(wait_until([&] { return sequence.root() != nullptr; }, 4000));
    qApp->removeEventFilter(&exposed);
    qApp->removeEventFilter(&painted);
    MainWindow* root = sequence.root();
    ASSERT_TRUE(exposed.at.has_value());
    ASSERT_TRUE(build_started.has_value());
    ASSERT_TRUE(painted.at.has_value());
    EXPECT_GE(*build_started, *exposed.at) << "the main window is built after the splash is up";
    EXPECT_GE(*build_started, *painted.at) << "and after the splash's first paint";
    EXPECT_TRUE(splash_alive);
    // The label's geometry is relative to the splash, hence a rectangle at 0, 0. QRect counts its
    // last pixel as 299, so the centre is 149, 149.
    EXPECT_EQ(picture->geometry().center(), QRect(0, 0, 300, 300).center());

    // Whether the splash still existed at the very moment the main window was shown.
    std::optional<bool> splash_there;
    // The callback looks at the splash while the Show event is being delivered; once wait_until
    // returns, it would be too late to tell which came first.
    FirstEvent shown{QEvent::Show, &clock, [&] { splash_there = !splash_alive.isNull(); }};
    root->installEventFilter(&shown);
    ASSERT_TRUE(wait_until([&] { return root->isVisible(); }, 4000));
    root->removeEventFilter(&shown);
    ASSERT_TRUE(shown.at.has_value());
    // If the splash is exposed at 40 ms and the build runs from 60 to 660, the main window is due
    // at about 2040, giving 2000. Starting the two seconds after the build would give over 2600
    // and break the upper limit of 2150.
    const qint64 splash_lasted = *shown.at - *exposed.at;
    EXPECT_GE(splash_lasted, 2000) << "the main window waits for the splash's two seconds";
    // What the timers allow on a busy machine; the build's 600 ms must not show here.
    EXPECT_LE(splash_lasted, 2000 + 150);
    // An empty optional does not equal false, so this also fails if the callback never ran.
    EXPECT_EQ(splash_there, false) << "the splash is gone when the main window shows";
    EXPECT_EQ(root->size(), QSize(500, 500));
    // The logos are the 512 px images scaled to 150 x 150, drawn at the screen's ratio.
    const auto* logo = root->form()->findChild<QLabel*>(QStringLiteral("logo_label"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().deviceIndependentSize(), QSizeF(150, 150));
    std::cout << "the main window " << splash_lasted << " ms after the splash appeared\n";
}

TEST(Startup, LoadsTheImagesAtTheScreensPixelRatio) {
    const ResourceDir resources{dragon_black_path};
    for (const qreal ratio : {1.0, 1.25, 2.0}) {
        auto loaded = load_scaled(resources.path(dragon_black_path), 150, ratio);
        ASSERT_TRUE(std::holds_alternative<QImage>(loaded));
        const QImage& image = std::get<QImage>(loaded);
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(150, 150)) << ratio;
        // Rounds to the nearest pixel: 150 * 1.25 is 187.5, and adding 0.5 before the cast gives
        // 188. For the size check above to hold as well, the image has to carry the ratio 188 /
        // 150, because 188 / 1.25 would be 150.4.
        EXPECT_EQ(image.width(), static_cast<int>(150 * ratio + 0.5)) << "sharp at " << ratio;
    }
}

}  // namespace
}  // namespace zinth
