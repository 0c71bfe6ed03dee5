#include <QApplication>

#include <iostream>

#include "provisioning/process_guard.h"
#include "provisioning/send.h"
#include "setup_window/startup.h"
#include "setup_window/startup_error.h"

int main(int argc, char* argv[]) {
    // Before the password can be typed: no crash leaves a copy of it.
    zinth::keep_memory_private();
    // The tool reads no command line: Qt sees only the program's name.
    int qt_argc = argc > 0 ? 1 : 0;
    QApplication app{qt_argc, argv};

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
