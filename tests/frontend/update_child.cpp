// A program that updates itself, for the update tests. Not installed.
//
//   update_child offer DATA SIGNATURE KEY   installs DATA (signed by SIGNATURE under the hex KEY)
//                                           over itself; exits 0 once the updater runs, 3 when
//                                           the update was refused
//   update_child /AUTOUPDATE OLD PID        the updater
//   update_child                            writes "started <version>" to $UPDATE_CHILD_FD,
//                                           the version being the number after the last
//                                           "KVTEST-VERSION " in its own file
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "frontend/command_line.h"
#include "frontend/update_check.h"
#include "os/file.h"
#include "os/xdg_dirs.h"
#include "platform/update_install.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
    const kv::CommandLine command_line = kv::ParseCommandLine(argc, argv);
    if (command_line.auto_update) {
        return kv::UpdateInstall(command_line.update_target, command_line.update_old_pid);
    }
    const std::string self = kv::ExecutablePath();
    if (argc == 5 && std::strcmp(argv[1], "offer") == 0) {
        const std::optional<std::string> data = kv::FileReadAll(argv[2]);
        const std::optional<std::string> signature = kv::FileReadAll(argv[3]);
        if (!data || !signature) return 2;
        kv::g_settings.update_key = argv[4];
        const std::string folder = self.substr(0, self.rfind('/'));
        return kv::UpdateInstallVerified(*data, *signature, 2, folder, self).exit ? 0 : 3;
    }
    const char* fd_text = std::getenv("UPDATE_CHILD_FD");
    const std::optional<std::string> own = kv::FileReadAll(self);
    if (!fd_text || !own) return 1;
    const size_t at = own->rfind("KVTEST-VERSION ");
    const std::string line =
        "started " + (at == std::string::npos ? "?" : own->substr(at + 15, 1)) + "\n";
    return ::write(std::atoi(fd_text), line.data(), line.size()) ==
                   static_cast<ssize_t>(line.size())
               ? 0
               : 1;
}
