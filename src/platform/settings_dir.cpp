#include "platform/settings_dir.h"

#include <sys/stat.h>

#include "os/file.h"

namespace kv {

SettingsDirChoice SettingsDirChoose(const ShellContext& context) {
    const std::string exe_dir = context.exe_path.substr(0, context.exe_path.rfind('/') + 1);
    struct stat st {};
    // stat rather than PathExists: the folder's name may hold '*' or '?', which are no pattern.
    if (!exe_dir.empty() && ::stat((exe_dir + "settings.dat").c_str(), &st) == 0) {
        return {exe_dir, false};
    }

    const std::string config_home = XdgConfigHome(context.env);
    if (config_home.empty() || CreateDirectories(config_home, 0700) != kErrSuccess) return {};
    const std::string dir = config_home + "/Kavolin";
    const bool created = ::mkdir(dir.c_str(), 0700) == 0;
    // A file of that name, or a folder that cannot be made, leaves only the current directory:
    // a path that is no folder would make every save fail.
    if (!created && !IsDirectory(dir)) return {};
    return {dir + "/", created};
}

}  // namespace kv
