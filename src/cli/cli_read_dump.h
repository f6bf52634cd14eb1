// `kavolin-cli --read-dump FILE`: prints a crash dump's signal, registers and backtrace.
#pragma once

namespace kv {

// Returns the process's exit code.
int RunReadDump(const char* path);

}  // namespace kv
