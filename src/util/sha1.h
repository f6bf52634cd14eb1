// SHA-1 (FIPS 180-1): piece digests, the info hash, torrent creation, language-pack blocks
// and update downloads all go through this context.
//
// Two block functions compute the same thing: a portable one, and one built on the x86 SHA
// extensions that is chosen at run time when the processor has them. A context is plain data
// owned by its user; distinct contexts may be used on distinct threads at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

inline constexpr size_t kSha1Size = 20;
using Sha1Digest = std::array<uint8_t, kSha1Size>;

// kAuto takes the SHA extensions when the processor has them; kPortable never does (tests
// compare the two paths, benchmarks measure both).
enum class Sha1Path : uint8_t { kAuto, kPortable };

class Sha1 {
  public:
    explicit Sha1(Sha1Path path = Sha1Path::kAuto);

    // Starts a new digest; the constructor and Final() already do this.
    void Init();
    void Update(const void* data, size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    // Writes the 20-byte digest and starts over, so the context can be used again.
    void Final(uint8_t* digest);
    Sha1Digest Final();

  private:
    using BlockFunction = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

    BlockFunction blocks_;
    uint32_t state_[5];
    uint64_t length_;  // bytes added so far
    size_t buffered_;  // bytes waiting in buffer_ for a whole block
    uint8_t buffer_[64];
};

// One-shot digest of a buffer.
Sha1Digest Sha1Hash(const void* data, size_t size, Sha1Path path = Sha1Path::kAuto);
inline Sha1Digest Sha1Hash(std::string_view bytes, Sha1Path path = Sha1Path::kAuto) {
    return Sha1Hash(bytes.data(), bytes.size(), path);
}

// True when Sha1Path::kAuto uses the SHA extensions on this processor.
bool Sha1HasHardwarePath();

}  // namespace kv
