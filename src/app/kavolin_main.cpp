// kavolin: the desktop program. Its command line is the program's own (a .torrent path or
// address, "/AUTOUPDATE", "/RECOVER", "/BIGDUMP"); Qt takes its settings from the environment
// (QT_QPA_PLATFORM, QT_SCALE_FACTOR, QT_STYLE_OVERRIDE, and KAVOLIN_PALETTE for the program's
// own light or dark palette), never from the arguments.
//
// A second start hands its argument to the running window and ends before it opens a display.
// Otherwise the start-up order runs, then the main window and its event loop until the exit
// path ends the process.

#include <unistd.h>

#include <QApplication>
#include <QSessionManager>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

#include "frontend/command_line.h"
#include "frontend/crash_report.h"
#include "frontend/hand_over.h"
#include "frontend/startup.h"
#include "frontend/url_download.h"
#include "os/file_ops.h"
#include "platform/update_install.h"
#include "settings/settings.h"
#include "ui/toolkit/app_style.h"
#include "ui/toolkit/image_strip.h"
#include "ui/toolkit/message_box.h"
#include "ui/window/main_window.h"
#include "ui/window/stop_signals.h"
#include "util/magnet_link.h"

namespace kv {
namespace {

// The running instance may have another working directory: a relative path is made whole here.
void MakeStartupFileAbsolute(CommandLine& command_line) {
    if (!command_line.startup_file) return;
    std::string& file = *command_line.startup_file;
    // The launcher takes URLs (magnet links), so a file manager may pass a local file as a
    // file: URL: its path, with %xx decoded.
    if (file.starts_with("file:///")) {
        std::string path;
        for (size_t i = 7; i < file.size(); ++i) {
            if (file[i] == '%' && i + 2 < file.size() &&
                std::isxdigit(static_cast<unsigned char>(file[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(file[i + 2]))) {
                path += static_cast<char>(std::stoi(file.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                path += file[i];
            }
        }
        file = path;
    }
    if (!IsTorrentUrl(file) && !IsMagnetLink(file)) file = AbsolutePath(file);
}

int Run(int argc, char** argv) {
    CommandLine command_line = ParseCommandLine(argc, argv);
    // A verified update started with "/AUTOUPDATE" only puts itself in the old program's
    // place, starts it and ends; it opens no window.
    if (command_line.auto_update) {
        return UpdateInstall(command_line.update_target, command_line.update_old_pid);
    }
    MakeStartupFileAbsolute(command_line);
    if (HandOverToRunningInstance(command_line)) return 0;

    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    QApplication::setApplicationName(QStringLiteral("Kavolin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kavolin"));
    QApplication::setQuitOnLastWindowClosed(false);
    ApplyAppStyle(app);
    InstallQtFrontEnd();

    StartupState state;
    if (const int code = StartupSteps(state, command_line)) return code;
    if (!CrashRecoveryRun(command_line, g_settings.crash_server, CrashUploadStart)) return 0;
    LoadImageStrips(state.settings_dir);

    MainWindow window(FrontEndContextOf(state), [](int code) {
        std::fflush(stdout);
        std::fflush(stderr);
        // The worker threads are never joined: the process ends here.
        _exit(code);
    });
    window.Create();
    // The window is what later starts find: from here on they hand their files over.
    state.hand_over_receiver = ListenForLaterStarts(state.hand_over_inbox);

    StopSignals stop_signals([&window] { window.ExitNow(); });
    // Logging out or shutting the machine down runs the exit without asking.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&window](QSessionManager&) { window.ExitNow(); });
    return app.exec();
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
    const int code = kv::Run(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
