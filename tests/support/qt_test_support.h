#pragma once

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

// Readable QString and QColor values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QColor& color, std::ostream* out) {
    *out << color.name(QColor::HexArgb).toStdString();
}

namespace zinth::testing {

// Runs the event loop until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = 3000) {
    return QTest::qWaitFor(condition, timeout_ms);
}

// What the widget shows right now.
inline QImage grab(QWidget* widget) {
    return widget->grab().toImage();
}

}  // namespace zinth::testing

namespace zinth::testing {

// A named child widget of `parent`; a test fails when there is none.
template <typename Widget>
Widget* part(const QObject* parent, const char* name) {
    auto* widget = parent->findChild<Widget*>(QString::fromLatin1(name));
    if (widget == nullptr) {
        ADD_FAILURE() << "no " << name;
    }
    return widget;
}

// Watches the event loop for the modal message box that the code about to run will open,
// hands it to `read` and closes it. Gives up after 10 s.
inline void when_box_shows(std::function<void(QMessageBox*)> read) {
    auto* watch = new QTimer;
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(watch, &QTimer::timeout, [watch, deadline, read = std::move(read)] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr && deadline->elapsed() < 10000) {
            return;
        }
        watch->stop();
        watch->deleteLater();
        if (box != nullptr) {
            read(box);
            box->accept();
        }
    });
    watch->start(10);
}

// The most common colour other than black; with `right_half`, only in the image's right half.
inline QColor dominant_ink(const QImage& image, bool right_half = false) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = right_half ? image.width() / 2 : 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y) | 0xff000000U;
            if (c != 0xff000000U) {
                ++counts[c];
            }
        }
    }
    if (counts.empty()) {
        return QColor{Qt::black};
    }
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    return QColor::fromRgb(most->first);
}

// The brightest pixel: on black, the strongest stroke of the text.
inline QColor brightest(const QImage& image) {
    QColor best{Qt::black};
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) {
                best = c;
            }
        }
    }
    return best;
}

// True when `c` is `colour` scaled down, as antialiased text on black is: the channels keep
// their proportions (to within rounding) and the pixel is not dim.
inline bool is_shade_of(const QColor& c, const QColor& colour) {
    const double scale = static_cast<double>(c.red() + c.green() + c.blue()) /
                         (colour.red() + colour.green() + colour.blue());
    const auto within = [scale](int got, int full) { return std::abs(got - scale * full) <= 4; };
    return scale > 0.6 && within(c.red(), colour.red()) && within(c.green(), colour.green()) &&
           within(c.blue(), colour.blue());
}

}  // namespace zinth::testing
