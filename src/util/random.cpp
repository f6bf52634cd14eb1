/*
 * Runs one MT19937 generator over a global state. RandomSeed fills the 624 words, and RandomNext
 * twists the whole state every 624 draws and tempers each word it returns.
 */
#include "util/random.h"

#include <cstddef>

namespace kv {
namespace {

constexpr size_t kN = 624;
constexpr size_t kM = 397;
constexpr uint32_t kMatrixA = 0x9908b0df;
constexpr uint32_t kUpperMask = 0x80000000;
constexpr uint32_t kLowerMask = 0x7fffffff;
constexpr uint32_t kDefaultSeed = 4357;

uint32_t g_state[kN];
// A value past kN means RandomNext must seed with the default first; kN itself means a twist is
// due.
size_t g_index = kN + 1;  // kN + 1: never seeded

void Twist() {
    for (size_t i = 0; i < kN; ++i) {
        const uint32_t y = (g_state[i] & kUpperMask) | (g_state[(i + 1) % kN] & kLowerMask);
        g_state[i] = g_state[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1) != 0 ? kMatrixA : 0);
    }
    g_index = 0;
}

}  // namespace

void RandomSeed(uint32_t seed) {
    // Forcing the seed odd keeps every product odd, so the state is never all zero, but seeds 4
    // and 5 give the same sequence.
    uint32_t x = seed | 1;
    g_state[0] = x;
    for (size_t i = 1; i < kN; ++i) {
        x *= 69069;
        g_state[i] = x;
    }
    g_index = kN;
}

uint32_t RandomNext() {
    if (g_index > kN) RandomSeed(kDefaultSeed);
    // Seeding leaves the index at kN, so the first draw after a seed also twists.
    if (g_index == kN) Twist();
    uint32_t y = g_state[g_index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680;
    y ^= (y << 15) & 0xefc60000;
    y ^= y >> 18;
    return y;
}

}  // namespace kv
