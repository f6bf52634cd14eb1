// Stand-ins for three services of the network core and the shared utilities that the engine
// is written against: the engine clock, the program's random numbers and the log store.
//
// Each stand-in has the name and behaviour of the service it stands for, inside namespace
// kv::seam, so that switching to the real one is a matter of dropping "seam::" and this
// include:
//   seam::EngineTimeNow / SetEngineTime  -> net/engine_clock.h
//   seam::RandomNext                     -> util/random.h
//   seam::LogLine / LoggerMask           -> util/log_store.h
//
// Threads: any thread may call every function here. Engine time is one 64-bit word; the
// random state is guarded by its own small lock; log lines go to a 512-line ring under its
// own lock, which is never held while EngineLock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::seam {

// Engine time: whole UTC seconds since 1970, set by whoever drives the engine (the network
// thread, or a test stepping time by hand).
int64_t EngineTimeNow();
void SetEngineTime(int64_t seconds);

// MT19937 from the generator's default seed.
uint32_t RandomNext();
void RandomSeed(uint32_t seed);

// Peer-traffic log categories that are kept (bit 23: piece completion lines).
inline std::atomic<uint32_t> LoggerMask{0};

// printf-style; the engine's formats use only %s, %d and %u.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The lines kept so far, oldest first (tests and the debug view).
std::vector<std::string> LogLines();
void LogClear();

}  // namespace kv::seam
