// Reading a crash dump back, for the developer a user sends it to: the signal, the registers
// and the backtrace, each frame named through the module map and addr2line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

struct CrashDump {
    int signal_number = 0;
    int signal_code = 0;
    uint64_t fault_address = 0;
    std::vector<std::pair<std::string, uint64_t>> registers;
    std::vector<uint64_t> frames;
    std::string maps;
    uint64_t stack_start = 0;
    std::string stack;
    bool complete = false;  // the closing "end" line was there
};

// Parses a dump; nullopt when it is not one.
std::optional<CrashDump> CrashDumpParse(std::string_view text);

// A frame's module (path from the map) and its offset in the module's file.
struct FrameModule {
    std::string path;
    uint64_t offset = 0;
};
std::optional<FrameModule> CrashFrameModule(const std::string& maps, uint64_t address);

// The dump as text: signal, registers and backtrace, frames named with addr2line when it is
// there and the module file still exists.
std::string CrashDumpDescribe(const CrashDump& dump);

}  // namespace kv
