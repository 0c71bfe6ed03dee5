#include "setup_window/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "setup_window/theme.h"

namespace zinth {

namespace {

const QChar kLeftToRightIsolate{0x2066};
const QChar kRightToLeftIsolate{0x2067};
const QChar kPopIsolate{0x2069};

QString left_to_right(const QString& text) {
    return kLeftToRightIsolate + text + kPopIsolate;
}

}  // namespace

QString resource_base() {
    return QCoreApplication::applicationDirPath();
}

QString resource_path(const QString& base, std::string_view relative) {
    return QDir{base}.filePath(to_qstring(relative));
}

QString resource_path(std::string_view relative) {
    return resource_path(resource_base(), relative);
}

QString StartupError::text() const {
    if (kind == Kind::missing) {
        return QString::fromUtf8("فایل پیدا نشد: ") + path;
    }
    return path + QStringLiteral(": ") + reason;
}

QString StartupError::dialog_text() const {
    if (kind == Kind::missing) {
        return kRightToLeftIsolate + QString::fromUtf8("فایل پیدا نشد: ") + left_to_right(path) +
               kPopIsolate;
    }
    return left_to_right(path) + QStringLiteral(": ") + reason;
}

std::variant<QPixmap, QString> load_scaled(const QString& path, int size, qreal pixel_ratio) {
    QImageReader reader{path};
    const QImage image = reader.read();
    if (image.isNull()) {
        return reader.errorString();
    }
    // Scaled once to the screen's own pixels, so that it is sharp at 125 % or 200 % too.
    const int pixels = static_cast<int>(std::lround(size * pixel_ratio));
    QPixmap scaled = QPixmap::fromImage(
        image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    scaled.setDevicePixelRatio(static_cast<qreal>(pixels) / size);
    return scaled;
}

std::variant<RunningSetup, StartupError> start_setup(const QString& base, StartupParts parts) {
    const QString black = QDir::toNativeSeparators(resource_path(base, dragon_black_path));
    const QString green = QDir::toNativeSeparators(resource_path(base, dragon_green_path));
    const QString splash = QDir::toNativeSeparators(resource_path(base, zinth_logo_path));
    for (const QString& path : {black, green, splash}) {
        if (!QFileInfo::exists(path)) {
            return StartupError{StartupError::Kind::missing, path, {}};
        }
    }

    const qreal pixel_ratio = qApp->devicePixelRatio();
    FormImages images;
    for (auto [path, target] : {std::pair{&black, &images.dragon_black_photo},
                                std::pair{&green, &images.dragon_green_photo}}) {
        auto loaded = load_scaled(*path, kLogoSize, pixel_ratio);
        if (auto* error = std::get_if<QString>(&loaded)) {
            return StartupError{StartupError::Kind::undecodable, *path, *error};
        }
        *target = std::get<QPixmap>(std::move(loaded));
    }

    const QIcon icon{images.dragon_green_photo};
    auto root = std::make_unique<MainWindow>(std::move(images), std::move(parts.send),
                                             std::move(parts.present), std::move(parts.random));
    root->setWindowIcon(icon);
    root->hide();

    auto splash_image = load_scaled(splash, kSplashImageSize, pixel_ratio);
    if (auto* error = std::get_if<QString>(&splash_image)) {
        return StartupError{StartupError::Kind::undecodable, splash, *error};
    }
    show_splash(std::get<QPixmap>(splash_image), root.get());
    return RunningSetup{std::move(root)};
}

void show_splash(const QPixmap& image, QWidget* root) {
    auto* splash = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
    splash->setAttribute(Qt::WA_QuitOnClose, false);
    fill_background(splash, theme::bg_color);
    auto* layout = new QVBoxLayout(splash);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(splash);
    picture->setPixmap(image);
    layout->addWidget(picture, 0, Qt::AlignCenter);
    splash->setFixedSize(kSplashSize, kSplashSize);
    splash->move(kSplashPosition);
    splash->show();

    // Both armed now, with the same interval: they fire together, the splash's end first.
    QTimer::singleShot(kSplashMs, Qt::PreciseTimer, root,
                       [guard = QPointer<QWidget>{splash}] { delete guard.data(); });
    QTimer::singleShot(kSplashMs, Qt::PreciseTimer, root, [root] { root->show(); });
}

}  // namespace zinth
