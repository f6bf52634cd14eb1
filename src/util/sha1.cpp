// SHA-1 contexts, the portable block function and the run-time choice of block function.
#include "util/sha1.h"

#include <cpuid.h>

#include <algorithm>
#include <cstring>

#include "util/sha1_x86.h"

namespace kv {

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

inline uint32_t Rol(uint32_t x, int n) {
    // n must be from 1 to 31, since n of 0 would shift by 32. The callers use 1, 5 and 30.
    return (x << n) | (x >> (32 - n));
}

// memcpy reads unaligned input, and the swap turns the little-endian host word into SHA-1's
// big-endian order.
inline uint32_t LoadBigEndian(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

// The message schedule lives in a ring of 16 words; rounds of one kind are unrolled so the
// rotation of a..e costs nothing.
void Sha1BlocksPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBigEndian(blocks + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

        // Before it is overwritten, w[t & 15] still holds w[t-16], and the indexes (t+13), (t+8)
        // and (t+2) masked by 15 are t-3, t-8 and t-14. At t = 16 it reads w[13], w[8], w[2] and
        // w[0].
        auto step = [&](int t, uint32_t f, uint32_t k) {
            if (t >= 16) {
                w[t & 15] =
                    Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
            }
            const uint32_t temp = Rol(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = temp;
        };
#pragma GCC unroll 20
        for (int t = 0; t < 20; ++t)
            step(t, (b & c) | (~b & d), 0x5A827999);
#pragma GCC unroll 20
        for (int t = 20; t < 40; ++t)
            step(t, b ^ c ^ d, 0x6ED9EBA1);
#pragma GCC unroll 20
        for (int t = 40; t < 60; ++t)
            step(t, (b & c) | (b & d) | (c & d), 0x8F1BBCDC);
#pragma GCC unroll 20
        for (int t = 60; t < 80; ++t)
            step(t, b ^ c ^ d, 0xCA62C1D6);

        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// The SHA extensions need SSSE3 and SSE4.1 as well for the byte shuffle and lane extract.
bool CpuHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = ecx & bit_SSSE3;
    const bool sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = ebx & bit_SHA;
    return ssse3 && sse41 && sha;
}

}  // namespace

bool Sha1HasHardwarePath() {
    // The static is initialised once, even with several threads, so CPUID runs only on the first
    // call.
    static const bool has = CpuHasShaExtensions();
    return has;
}

// Only kAuto on a CPU that passes the check takes the SHA extension function; every other case
// uses the portable one.
Sha1::Sha1(Sha1Path path)
    : blocks_(path == Sha1Path::kAuto && Sha1HasHardwarePath() ? Sha1BlocksShaNi
                                                               : Sha1BlocksPortable) {
    Init();
}

void Sha1::Init() {
    std::memcpy(state_, kInitialState, sizeof state_);
    length_ = 0;
    buffered_ = 0;
}

void Sha1::Update(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    length_ += size;
    // A partial block is topped up first. If the input still does not fill it, the input is only
    // stored and nothing is hashed.
    if (buffered_ > 0) {
        const size_t take = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < sizeof buffer_) return;
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    // Whole blocks go straight from the caller's buffer.
    if (size >= 64) {
        blocks_(state_, p, size / 64);
        // With 150 bytes, two blocks (128 bytes) are hashed in place and the 22 left over are
        // buffered.
        p += size & ~size_t{63};
        size &= 63;
    }
    if (size > 0) {
        std::memcpy(buffer_, p, size);
        buffered_ = size;
    }
}

void Sha1::Final(uint8_t* digest) {
    const uint64_t bits = length_ * 8;
    // 0x80, zeros up to 56 bytes in the block, then the length in bits, big-endian.
    buffer_[buffered_++] = 0x80;
    // Past 56 bytes there is no room for the 8-byte length. With 60 bytes buffered, the 0x80 makes
    // 61, so this block is zero-filled and hashed and the length goes into a fresh block. With 55
    // bytes, the 0x80 makes 56 and one block is enough.
    if (buffered_ > 56) {
        std::memset(buffer_ + buffered_, 0, sizeof buffer_ - buffered_);
        blocks_(state_, buffer_, 1);
        buffered_ = 0;
    }
    std::memset(buffer_ + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i)
        buffer_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    blocks_(state_, buffer_, 1);
    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
    }
    // Resetting lets the same object hash a new message without a new constructor call.
    Init();
}

Sha1Digest Sha1::Final() {
    Sha1Digest digest;
    Final(digest.data());
    return digest;
}

Sha1Digest Sha1Hash(const void* data, size_t size, Sha1Path path) {
    Sha1 sha(path);
    sha.Update(data, size);
    return sha.Final();
}

}  // namespace kv
