/*
 * Reads argv into a CommandLine: /AUTOUPDATE and /RECOVER end the parse, and /BIGDUMP is taken as
 * a switch only when something follows it.
 */
#include "frontend/command_line.h"

#include <strings.h>

#include <cstdlib>
#include <span>

namespace kv {
namespace {

bool IsSwitch(const char* argument, const char* name) {
    return ::strcasecmp(argument, name) == 0;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    // The arguments after the program's name.
    std::span<const char* const> args(argv, argc > 0 ? static_cast<size_t>(argc) : 0);
    if (!args.empty()) args = args.subspan(1);

    if (args.size() >= 2 && IsSwitch(args[0], "/AUTOUPDATE")) {
        result.auto_update = true;
        result.update_target = args[1];
        // The pid is read with atoi, so a non-numeric argument gives 0. For example, "/autoupdate
        // dest 1234" gives target "dest" and pid 1234.
        if (args.size() >= 3) result.update_old_pid = std::atoi(std::string(args[2]).c_str());
        return result;
    }
    // Alone, "/BIGDUMP" is not a switch but a file name.
    if (args.size() >= 2 && IsSwitch(args[0], "/BIGDUMP")) {
        result.big_dump = true;
        args = args.subspan(1);
    }
    if (!args.empty() && IsSwitch(args[0], "/RECOVER")) {
        result.recovery = true;
        // "/RECOVER a b" sets recovery without a dump file.
        if (args.size() == 2) result.crash_dump_file = args[1];
        return result;
    }
    if (!args.empty()) result.startup_file = args[0];
    return result;
}

}  // namespace kv
