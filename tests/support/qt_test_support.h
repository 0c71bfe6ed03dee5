#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QString>
#include <QTest>
#include <QWidget>

#include <functional>
#include <ostream>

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
