#include "setup_window/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "setup_window/style.h"
#include "setup_window/theme.h"

namespace zinth {

QString resource_base() {
    return QCoreApplication::applicationDirPath();
}

QString resource_path(const QString& base, std::string_view relative) {
    return QDir{base}.filePath(to_qstring(relative));
}

QString resource_path(std::string_view relative) {
    return resource_path(resource_base(), relative);
}

std::variant<QPixmap, QString> load_scaled(const QString& path, int size) {
    QImageReader reader{path};
    const QImage image = reader.read();
    if (image.isNull()) {
        return reader.errorString();
    }
    return QPixmap::fromImage(
        image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

std::variant<RunningSetup, QString> start_setup(const QString& base, StartupParts parts) {
    const QString black = resource_path(base, dragon_black_path);
    const QString green = resource_path(base, dragon_green_path);
    const QString splash = resource_path(base, zinth_logo_path);
    for (const QString& path : {black, green, splash}) {
        if (!QFileInfo::exists(path)) {
            return QString::fromUtf8("فایل پیدا نشد: ") + QDir::toNativeSeparators(path);
        }
    }

    FormImages images;
    for (auto [path, target] : {std::pair{&black, &images.dragon_black_photo},
                                std::pair{&green, &images.dragon_green_photo}}) {
        auto loaded = load_scaled(*path, kLogoSize);
        if (auto* error = std::get_if<QString>(&loaded)) {
            return *error;
        }
        *target = std::get<QPixmap>(std::move(loaded));
    }

    const QIcon icon{images.dragon_green_photo};
    auto root = std::make_unique<MainWindow>(std::move(images), std::move(parts.send),
                                             std::move(parts.present), std::move(parts.random));
    root->setWindowIcon(icon);
    root->hide();

    auto splash_image = load_scaled(splash, kSplashImageSize);
    if (auto* error = std::get_if<QString>(&splash_image)) {
        return *error;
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
