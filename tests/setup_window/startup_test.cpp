#include "setup_window/startup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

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
    QTemporaryDir dir;

    explicit ResourceDir(std::initializer_list<std::string_view> present) {
        QDir{dir.path()}.mkpath(QStringLiteral("images"));
        for (const auto relative : present) {
            QFile::copy(QStringLiteral(ZINTH_SOURCE_DIR "/") + to_qstring(relative),
                        resource_path(dir.path(), relative));
        }
    }
    void write(std::string_view relative, const QByteArray& bytes) const {
        QFile file{resource_path(dir.path(), relative)};
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString path(std::string_view relative) const { return resource_path(dir.path(), relative); }
};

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
    const std::pair<const ResourceDir*, std::string_view> cases[] = {
        {&none, dragon_black_path}, {&no_green, dragon_green_path}, {&no_splash, zinth_logo_path}};
    for (const auto& [resources, first_missing] : cases) {
        auto result = start_setup(resources->dir.path(), quiet_parts());
        ASSERT_TRUE(std::holds_alternative<StartupError>(result));
        EXPECT_EQ(error_text(result), missing(*resources, first_missing));
        // In a dialog: the sentence right to left, the path inside it left to right.
        const QString path = QDir::toNativeSeparators(resources->path(first_missing));
        EXPECT_EQ(std::get<StartupError>(result).dialog_text(),
                  QChar{0x2067} + QString::fromUtf8("فایل پیدا نشد: ") + QChar{0x2066} + path +
                      QChar{0x2069} + QChar{0x2069});
        EXPECT_FALSE(any_window_visible());
    }
}

TEST(Startup, StopsOnAnUndecodableImageWithTheReadersError) {
    for (const auto broken : kAllImages) {
        ResourceDir resources{dragon_black_path, dragon_green_path, zinth_logo_path};
        resources.write(broken, "this is not a PNG");
        auto result = start_setup(resources.dir.path(), quiet_parts());
        ASSERT_TRUE(std::holds_alternative<StartupError>(result));
        // The file first, then the reader's own words.
        const QString prefix = QDir::toNativeSeparators(resources.path(broken)) + QStringLiteral(": ");
        const QString error = error_text(result);
        EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
        EXPECT_GT(error.size(), prefix.size());
        EXPECT_FALSE(any_window_visible());
        QApplication::processEvents();
        EXPECT_FALSE(any_window_visible()) << "nothing is left to show later";
    }
}

TEST(Startup, ShowsTheSplashAtItsPlaceForTwoSecondsThenTheMainWindow) {
    const ResourceDir resources{dragon_black_path, dragon_green_path, zinth_logo_path};
    QElapsedTimer clock;
    clock.start();
    auto result = start_setup(resources.dir.path(), quiet_parts());
    ASSERT_TRUE(std::holds_alternative<RunningSetup>(result));
    MainWindow* root = std::get<RunningSetup>(result).root.get();
    EXPECT_FALSE(root->isVisible());

    QWidget* splash = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != root && w->isVisible())
            splash = w;
    }
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(splash->geometry(), QRect(600, 300, 300, 300));
    EXPECT_TRUE(splash->windowFlags().testFlag(Qt::FramelessWindowHint));
    auto* picture = splash->findChild<QLabel*>();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixmap().deviceIndependentSize(), QSizeF(200, 200));
    QPointer<QWidget> splash_alive{splash};
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));
    EXPECT_EQ(picture->geometry().center(), QRect(0, 0, 300, 300).center());
    // Whether the splash still existed at the very moment the main window was shown.
    struct ShowWatch : QObject {
        QPointer<QWidget>* splash;
        std::optional<bool> splash_there;
        explicit ShowWatch(QPointer<QWidget>* s) : splash(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show && !splash_there) {
                splash_there = !splash->isNull();
            }
            return false;
        }
    } watch{&splash_alive};
    root->installEventFilter(&watch);

    while (!root->isVisible()) {
        ASSERT_LT(clock.elapsed(), 4000);
        QTest::qWait(5);
        if (!root->isVisible()) {
            EXPECT_LT(clock.elapsed(), 2000 + 200);
        }
    }
    EXPECT_GE(clock.elapsed(), 2000) << "the main window waits for the splash";
    EXPECT_EQ(watch.splash_there, false) << "the splash is gone when the main window shows";
    root->removeEventFilter(&watch);
    EXPECT_EQ(root->size(), QSize(500, 500));
    // The logos are the 512 px images scaled to 150 x 150, drawn at the screen's ratio.
    const auto* logo = root->form()->findChild<QLabel*>(QStringLiteral("logo_label"));
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().deviceIndependentSize(), QSizeF(150, 150));
}

TEST(Startup, LoadsTheImagesAtTheScreensPixelRatio) {
    const ResourceDir resources{dragon_black_path};
    for (const qreal ratio : {1.0, 1.25, 2.0}) {
        auto loaded = load_scaled(resources.path(dragon_black_path), 150, ratio);
        ASSERT_TRUE(std::holds_alternative<QImage>(loaded));
        const QImage& image = std::get<QImage>(loaded);
        EXPECT_EQ(image.deviceIndependentSize(), QSizeF(150, 150)) << ratio;
        EXPECT_EQ(image.width(), static_cast<int>(150 * ratio + 0.5)) << "sharp at " << ratio;
    }
}

}  // namespace
}  // namespace zinth
