#include <QApplication>
#include <QList>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "provisioning/process_guard.h"
#include "provisioning/send.h"
#include "setup_window/startup.h"
#include "setup_window/startup_error.h"

namespace {

#ifndef _WIN32
// Without a display Qt's platform plugin ends the process with an abort and a paragraph about
// reinstalling. The tool says instead in one line why there is no window, and exits 1.
[[noreturn]] void no_display(const std::string& reason) {
    std::cerr << "zinth-setup: no display to show the window on (" << reason << ")\n";
    std::cerr.flush();
    std::_Exit(EXIT_FAILURE);
}

bool unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

// While the application object connects to the display: the platform plugin's complaints are
// held back, to become the one line's reason if the connection fails, or to be passed on
// as usual if it works.
QtMessageHandler g_previous_handler = nullptr;
QList<std::pair<QtMsgType, QString>> g_held_back;

void hold_platform_messages(QtMsgType type, const QMessageLogContext& context,
                            const QString& message) {
    const bool platform = context.category != nullptr &&
                          std::strncmp(context.category, "qt.qpa", 6) == 0;
    if (type == QtFatalMsg) {
        std::string reason = "the platform plugin did not start";
        if (unset("DISPLAY")) {
            reason = "DISPLAY is not set";
        } else if (!g_held_back.isEmpty()) {
            reason = g_held_back.front().second.toStdString();
        }
        no_display(reason);
    }
    if (platform) {
        g_held_back.append({type, message});
    } else if (g_previous_handler != nullptr) {
        g_previous_handler(type, context, message);
    } else {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        qInstallMessageHandler(hold_platform_messages);
    }
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    // Before the password can be typed: no crash leaves a copy of it.
    zinth::keep_memory_private();
#ifndef _WIN32
    // The X11 or Wayland session's display, unless Qt is told of another platform.
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) {
        no_display("DISPLAY is not set");
    }
    g_previous_handler = qInstallMessageHandler(hold_platform_messages);
#endif
    // The tool reads no command line: Qt sees only the program's name.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication app{qt_argc, argv};
#ifndef _WIN32
    qInstallMessageHandler(g_previous_handler);
    for (const auto& [type, message] : std::as_const(g_held_back)) {
        qt_message_output(type, QMessageLogContext{}, message);
    }
    g_held_back.clear();
#endif

    auto started = zinth::start_setup(
        zinth::resource_base(),
        {.send = [](const zinth::DeviceSettings& s, std::stop_token stop) {
             return zinth::send_to_device(s, {}, std::move(stop));
         },
         .random = std::make_unique<zinth::SeededRandom>()});
    if (auto* error = std::get_if<zinth::StartupError>(&started)) {
        zinth::report_startup_error(*error, std::cerr);
        return EXIT_FAILURE;
    }
    // The HTTP library is set up by the first send (loaded then, on Linux): a window that
    // never sends does not carry it. If that fails, each send says so in its box.
    return app.exec() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
