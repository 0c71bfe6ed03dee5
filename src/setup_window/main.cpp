#include <QApplication>
#include <QMessageBox>

#include <iostream>

#include "provisioning/http_client.h"
#include "provisioning/send.h"
#include "setup_window/startup.h"

int main(int argc, char* argv[]) {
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
        std::cerr << error->text().toStdString() << '\n';
#ifdef _WIN32
        // A Windows GUI program has no console to show the error stream.
        QMessageBox::critical(nullptr, QStringLiteral("ZINTH Device Setup"), error->dialog_text());
#endif
        return EXIT_FAILURE;
    }
    // Once, with no other thread running, and before the event loop can start a send. If it
    // fails, each send says so in its box.
    zinth::initialise_http();
    return app.exec() == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
