#include "setup_window/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <array>
#include <cmath>
#include <future>
#include <iterator>
#include <utility>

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

std::variant<QImage, QString> load_scaled(const QString& path, int size, qreal pixel_ratio) {
    // The images are PNG: the built-in reader, without asking every image plugin first.
    QImageReader reader{path, QByteArrayLiteral("png")};
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        return reader.errorString();
    }
    // Scaled once to the screen's own pixels, so that it is sharp at 125 % or 200 % too.
    const int pixels = static_cast<int>(std::lround(size * pixel_ratio));
    QImage scaled = image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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

    // Decoding the three images is most of start-up's own work: each on a thread of its own,
    // taken in order, so that the first that fails is still the one reported.
    const qreal pixel_ratio = qApp->devicePixelRatio();
    const auto decode = [pixel_ratio](const QString& path, int size) {
        return std::async(std::launch::async, [=] { return load_scaled(path, size, pixel_ratio); });
    };
    std::pair<const QString*, std::future<std::variant<QImage, QString>>> decoding[] = {
        {&black, decode(black, kStartupSizes.logo)},
        {&green, decode(green, kStartupSizes.logo)},
        {&splash, decode(splash, kStartupSizes.splash_image)}};
    std::array<QPixmap, 3> decoded;
    for (std::size_t i = 0; i < std::size(decoding); ++i) {
        auto loaded = decoding[i].second.get();
        if (auto* error = std::get_if<QString>(&loaded)) {
            return StartupError{StartupError::Kind::undecodable, *decoding[i].first, *error};
        }
        decoded[i] = QPixmap::fromImage(std::get<QImage>(std::move(loaded)));
    }

    // The splash goes up first; the main window is built once the splash is on the screen.
    auto sequence = std::make_unique<SplashSequence>(
        decoded[2], FormImages{decoded[0], decoded[1]}, std::move(parts));
    return RunningSetup{std::move(sequence)};
}

SplashSequence::SplashSequence(const QPixmap& splash_image, FormImages images, StartupParts parts)
    : splash_(show_splash(splash_image)), images_(std::move(images)), parts_(std::move(parts)) {
    for (QTimer* timer : {&splash_end_, &root_show_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(kSplashMs);
    }
    // Started together, with the same interval: they fire together, the splash's end first.
    connect(&splash_end_, &QTimer::timeout, this, &SplashSequence::end_splash);
    connect(&root_show_, &QTimer::timeout, this, &SplashSequence::show_root);
    QWindow* window = splash_->windowHandle();
    if (window != nullptr) {
        window->installEventFilter(this);
    }
    if (window != nullptr && window->isExposed()) {
        exposed_ = true;
        count_from_now();
    } else {
        // A window system that is slow to show the splash, or never says it did, still gets
        // the whole sequence.
        QTimer::singleShot(kSplashExposeWaitMs, this, [this] {
            if (!splash_end_.isActive() && splash_) {
                count_from_now();
            }
        });
    }
}

SplashSequence::~SplashSequence() {
    delete splash_.data();
}

bool SplashSequence::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && !exposed_ && splash_) {
        if (auto* window = qobject_cast<QWindow*>(watched); window != nullptr && window->isExposed()) {
            exposed_ = true;
            count_from_now();
        }
    }
    return QObject::eventFilter(watched, event);
}

void SplashSequence::count_from_now() {
    splash_end_.start();
    root_show_.start();
    // Queued, so that the splash paints the picture it was exposed for first.
    QMetaObject::invokeMethod(this, &SplashSequence::build_root, Qt::QueuedConnection);
}

void SplashSequence::build_root() {
    if (root_) {
        return;
    }
    const QIcon icon{images_.dragon_green_photo};
    root_ = std::make_unique<MainWindow>(std::move(images_), std::move(parts_.send),
                                         std::move(parts_.present), std::move(parts_.random));
    root_->setWindowIcon(icon);
    root_->hide();
    // The window system's window made now, while the splash is up, so that showing the main
    // window later is only a matter of mapping it.
    root_->winId();
}

void SplashSequence::end_splash() {
    if (QWindow* window = splash_ ? splash_->windowHandle() : nullptr) {
        window->removeEventFilter(this);
    }
    delete splash_.data();
}

void SplashSequence::show_root() {
    build_root();
    root_->show();
}

QWidget* show_splash(const QPixmap& image) {
    auto* splash = new QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint);
    splash->setAttribute(Qt::WA_QuitOnClose, false);
    fill_background(splash, theme::bg_color);
    auto* layout = new QVBoxLayout(splash);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picture = new QLabel(splash);
    picture->setPixmap(image);
    layout->addWidget(picture, 0, Qt::AlignCenter);
    splash->setFixedSize(kStartupSizes.splash, kStartupSizes.splash);
    splash->move(kSplashPosition);
    splash->show();
    return splash;
}

}  // namespace zinth
