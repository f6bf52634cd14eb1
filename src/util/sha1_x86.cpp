// SHA-1 on the x86 SHA extensions. sha1rnds4 runs four rounds at a time with A..D in one
// register (A in the top lane) and E carried by sha1nexte; sha1msg1/sha1msg2 extend the
// message schedule four words at a time.
//
// This file is built with -msha -msse4.1: it includes nothing that other files also
// instantiate, so no code compiled for these extensions can leak into the rest of the program.
#include "util/sha1_x86.h"

#include <immintrin.h>

#include <utility>

namespace kv {

namespace {

// Group g (0..19) runs rounds 4g..4g+3. msg[g & 3] holds schedule words 4g..4g+3 when it
// runs; `prev` is A..D from before the previous group, whose rotated A is this group's E.
template <int kGroup>
[[gnu::always_inline]] inline void Rounds(__m128i& abcd, __m128i& prev, __m128i (&msg)[4]) {
    __m128i& w = msg[kGroup & 3];
    if constexpr (kGroup >= 4) {
        // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) for t = 4g..4g+3.
        w = _mm_sha1msg1_epu32(w, msg[(kGroup + 1) & 3]);
        w = _mm_xor_si128(w, msg[(kGroup + 2) & 3]);
        w = _mm_sha1msg2_epu32(w, msg[(kGroup + 3) & 3]);
    }
    const __m128i e = kGroup == 0 ? _mm_add_epi32(prev, w) : _mm_sha1nexte_epu32(prev, w);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, kGroup / 5);
}

template <int... kGroups>
[[gnu::always_inline]] inline void AllRounds(__m128i& abcd, __m128i& prev, __m128i (&msg)[4],
                                             std::integer_sequence<int, kGroups...>) {
    (Rounds<kGroups>(abcd, prev, msg), ...);
}

}  // namespace

void Sha1BlocksShaNi(uint32_t* state, const uint8_t* blocks, size_t count) {
    // Reverses the 16 bytes: big-endian words, W0 in the top lane.
    const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i abcd_start = abcd;
        const __m128i e_start = e0;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i) {
            msg[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byte_swap);
        }
        __m128i prev = e0;  // group 0 adds E directly
        AllRounds(abcd, prev, msg, std::make_integer_sequence<int, 20>());
        e0 = _mm_sha1nexte_epu32(prev, e_start);
        abcd = _mm_add_epi32(abcd, abcd_start);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace kv
