// The program's command line: a start-up file (a .torrent path or URL) or one of the switches
// "/AUTOUPDATE", "/BIGDUMP" and "/RECOVER". Switches are whole arguments compared without
// regard to case; anything else in first place is the start-up file, and later arguments are
// ignored.
#pragma once

#include <optional>
#include <string>

namespace kv {

struct CommandLine {
    // "/AUTOUPDATE <target> ...": this process is a freshly downloaded copy that must replace
    // `update_target` and end; nothing else starts.
    bool auto_update = false;
    std::string update_target;
    int update_old_pid = 0;  // the old program, which the updater waits for; 0 when not given

    // "/BIGDUMP <more>": the crash handler writes larger dumps. The switch is dropped and the
    // rest is read as if it had not been there.
    bool big_dump = false;

    // "/RECOVER": the program was restarted after a crash. It skips the single-instance
    // hand-over and has no start-up file; with exactly one more argument, that argument is the
    // dump file for the crash-report sender.
    bool recovery = false;
    std::optional<std::string> crash_dump_file;

    std::optional<std::string> startup_file;

    bool operator==(const CommandLine&) const = default;
};

// Reads argv[0..argc) (argv[0] is the program). Pure: looks at nothing but its arguments.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace kv
