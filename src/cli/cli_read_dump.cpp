#include "cli/cli_read_dump.h"

#include <cstdio>
#include <optional>
#include <string>

#include "os/file.h"
#include "platform/crash_dump_reader.h"
#include "util/terminal_text.h"

namespace kv {

namespace {

// A dump holds at most a megabyte of stack and the module map; anything far larger is not one.
constexpr uint64_t kMaxDumpBytes = 64ull * 1024 * 1024;

}  // namespace

int RunReadDump(const char* path) {
    const std::optional<std::string> text = FileReadAtMost(path, kMaxDumpBytes);
    if (!text) {
        PrintLine(stderr, "kavolin-cli: cannot read %s", TerminalSafe(path).c_str());
        return 1;
    }
    const std::optional<CrashDump> dump = CrashDumpParse(*text);
    if (!dump) {
        PrintLine(stderr, "kavolin-cli: %s is not a Kavolin crash dump",
                  TerminalSafe(path).c_str());
        return 1;
    }
    // The paths in the map come from the file, so they are made safe for the terminal.
    std::fputs(TerminalSafeLines(CrashDumpDescribe(*dump)).c_str(), stdout);
    return 0;
}

}  // namespace kv
