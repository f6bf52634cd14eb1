// Process-wide settings the program makes once at start-up, before any socket exists.
#pragma once

#include <cstdint>

namespace kv {

// Raises the soft limit on open descriptors to the hard limit: every peer connection, the
// listener and the open files of the torrents each take one, and the usual soft limit of 1024
// is far below what a busy session needs. Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

// A write to a socket whose peer has gone would otherwise end the process with SIGPIPE. Sends
// use MSG_NOSIGNAL as well; ignoring the signal also covers writes that cannot pass that flag.
void IgnoreSigpipe();

// Runs `handler` on SIGINT and SIGTERM, the signals that ask for the orderly exit. With
// `restart` an interrupted system call goes on (SA_RESTART); without it a blocking call returns
// early, so a loop that sleeps sees the signal at once.
void SetStopSignalHandler(void (*handler)(int), bool restart);
// Gives SIGINT and SIGTERM their default action back.
void ResetStopSignalHandler();

}  // namespace kv
