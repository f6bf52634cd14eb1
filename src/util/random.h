// The program's random numbers: MT19937 (624 words of state, the standard twist and
// tempering) with its early seeding: the seed made odd, then each state word the one before
// it times 69069. Unseeded, it starts from the generator's published default seed 4357.
//
// One global state without a lock: the engine uses it under EngineLock, start-up before the
// other threads run, the crash handler once.
#pragma once

#include <cstdint>

namespace kv {

void RandomSeed(uint32_t seed);
uint32_t RandomNext();

}  // namespace kv
