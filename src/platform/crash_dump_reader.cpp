/*
 * Parses the text crash dump back into a CrashDump and renders it for a reader. CrashDumpParse
 * consumes the text line by line with TakeLine and TakeWord, both of which shrink the view they
 * are given, and pulls the raw maps and stack bytes by length with TakeBytes. CrashDumpDescribe
 * then resolves each frame through CrashFrameModule, which scans the saved maps text. It names
 * each frame by spawning addr2line once per frame, with a bounded wait and output size.
 */
#include "platform/crash_dump_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "util/str_format.h"

extern char** environ;

namespace kv {

namespace {

constexpr size_t kMaxSymbolOutput = 64 * 1024;
constexpr int kAddr2LineTimeoutMs = 10'000;

// Returns the text up to the next newline and drops that line and its newline from text; with no
// newline the whole rest is taken and text becomes empty.
std::string_view TakeLine(std::string_view& text) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// Skips leading spaces, then takes characters up to the next space, leaving that space in line for
// the next call to skip.
std::string_view TakeWord(std::string_view& line) {
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    const size_t end = line.find(' ');
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return word;
}

// Accepts decimal, or hexadecimal after a 0x prefix; fails on an empty word, trailing characters
// or overflow of T. Example: "0x1f" gives 31, while "12z" fails.
template <class T>
bool ParseNumber(std::string_view word, T& value) {
    int base = 10;
    if (word.starts_with("0x")) {
        word.remove_prefix(2);
        base = 16;
    }
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return error == std::errc() && end == word.data() + word.size() && !word.empty();
}

// Takes `length` raw bytes that follow a header line.
bool TakeBytes(std::string_view& text, uint64_t length, std::string& out) {
    // A length beyond what is left means a cut-off dump; nothing is consumed then.
    if (length > text.size()) return false;
    out.assign(text.substr(0, length));
    text.remove_prefix(length);
    return true;
}

// Runs addr2line on one module with every offset at once; "" when it cannot.
std::string RunAddr2Line(const std::string& module, const std::vector<uint64_t>& offsets) {
    std::vector<std::string> args = {"addr2line", "-f", "-C", "-e", module};
    for (const uint64_t offset : offsets)
        args.push_back(StrFormatDup("0x%Lx", offset));
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child; the dup2 onto stdout makes a
    // copy without that flag, which is the one the child keeps.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {
            pollfd waiting{pipe_fds[0], POLLIN, 0};
            // Stops on 10 seconds of silence, a poll error, end of file or more than 64 KiB read.
            if (::poll(&waiting, 1, kAddr2LineTimeoutMs) <= 0) break;
            const ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
            if (output.size() > kMaxSymbolOutput) break;
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(pipe_fds[0]);
    return output;
}

const char* SignalName(int number) {
    switch (number) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

}  // namespace

std::optional<CrashDump> CrashDumpParse(std::string_view text) {
    // Only version 1 of the header is accepted; unknown keys on later lines are skipped.
    if (TakeLine(text) != "KAVOLIN-CRASH-DUMP 1") return std::nullopt;
    CrashDump dump;
    while (!text.empty()) {
        std::string_view line = TakeLine(text);
        const std::string_view key = TakeWord(line);
        if (key == "signal") {
            // Reads "signal N code C address A", skipping the literal words code and address.
            if (!ParseNumber(TakeWord(line), dump.signal_number)) return std::nullopt;
            TakeWord(line);
            if (!ParseNumber(TakeWord(line), dump.signal_code)) return std::nullopt;
            TakeWord(line);
            if (!ParseNumber(TakeWord(line), dump.fault_address)) return std::nullopt;
        } else if (key == "reg") {
            const std::string_view name = TakeWord(line);
            uint64_t value = 0;
            if (!ParseNumber(TakeWord(line), value)) return std::nullopt;
            dump.registers.emplace_back(std::string(name), value);
        } else if (key == "frame") {
            uint64_t value = 0;
            if (!ParseNumber(TakeWord(line), value)) return std::nullopt;
            dump.frames.push_back(value);
        } else if (key == "maps") {
            uint64_t length = 0;
            if (!ParseNumber(TakeWord(line), length) || !TakeBytes(text, length, dump.maps)) {
                return std::nullopt;
            }
        } else if (key == "stack") {
            uint64_t length = 0;
            if (!ParseNumber(TakeWord(line), dump.stack_start) ||
                !ParseNumber(TakeWord(line), length) || !TakeBytes(text, length, dump.stack)) {
                return std::nullopt;
            }
            // Drops the newline the writer adds after the stack bytes.
            TakeLine(text);
        } else if (key == "end") {
            // Without an end line the loop stops at the end of the text and complete stays false.
            dump.complete = true;
            break;
        }
    }
    return dump;
}

std::optional<FrameModule> CrashFrameModule(const std::string& maps, uint64_t address) {
    std::string_view text = maps;
    while (!text.empty()) {
        std::string_view line = TakeLine(text);
        const std::string_view range = TakeWord(line);
        TakeWord(line);  // permissions
        const std::string_view offset_word = TakeWord(line);
        TakeWord(line);  // device
        TakeWord(line);  // inode
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        // Lines of /proc/self/maps read "start-end perms offset dev inode path" in hex without 0x,
        // so the prefix is added before parsing.
        const size_t dash = range.find('-');
        if (dash == std::string_view::npos) continue;
        uint64_t from = 0, to = 0, file_offset = 0;
        if (!ParseNumber("0x" + std::string(range.substr(0, dash)), from) ||
            !ParseNumber("0x" + std::string(range.substr(dash + 1)), to) ||
            !ParseNumber("0x" + std::string(offset_word), file_offset)) {
            continue;
        }
        if (address < from || address >= to) continue;
        // An anonymous or bracketed mapping such as [stack] has no file for addr2line.
        if (line.empty() || line.front() != '/') return std::nullopt;
        // Example: address 0x7f0000001234 in a mapping from 0x7f0000000000 at file offset 0x2000
        // gives offset 0x3234.
        return FrameModule{std::string(line), address - from + file_offset};
    }
    return std::nullopt;
}

std::string CrashDumpDescribe(const CrashDump& dump) {
    std::string out =
        StrFormatDup("signal %d (%s), code %d, address 0x%Lx\n", dump.signal_number,
                     SignalName(dump.signal_number), dump.signal_code, dump.fault_address);
    out += "registers:\n";
    for (const auto& [name, value] : dump.registers) {
        out += StrFormatDup("  %-7s 0x%016Lx\n", name.c_str(), value);
    }
    out += "backtrace:\n";
    for (size_t i = 0; i < dump.frames.size(); ++i) {
        const uint64_t address = dump.frames[i];
        // A return address points after the call; the call itself is one byte earlier.
        const uint64_t lookup = i == 0 ? address : address - 1;
        std::string where = "??";
        if (const std::optional<FrameModule> module = CrashFrameModule(dump.maps, lookup)) {
            const std::string symbols = RunAddr2Line(module->path, {module->offset});
            std::string_view lines = symbols;
            // addr2line -f prints the function name on one line and file:line on the next.
            const std::string_view function = TakeLine(lines);
            const std::string_view place = TakeLine(lines);
            where = StrFormatDup("%s+0x%Lx", module->path.c_str(), module->offset);
            // Without a known function, the frame is shown only as the module path plus offset.
            if (!function.empty() && function != "??") {
                where = std::string(function) + " at " + std::string(place) + " (" + where + ")";
            }
        }
        out += StrFormatDup("  #%-2d 0x%016Lx %s\n", static_cast<int>(i), address, where.c_str());
    }
    if (!dump.complete) out += "(the dump ends early)\n";
    return out;
}

}  // namespace kv
