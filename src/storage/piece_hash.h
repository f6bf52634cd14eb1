// The SHA-1 context that Hash and Check requests feed with a piece's bytes.
//
// The storage code only ever adds bytes; the engine creates the context fresh for each
// request and finishes it in the completion routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// Placeholder until the program's SHA-1 lands: collects the bytes so the plumbing can be
// exercised.
struct PieceHashContext {
    std::string bytes;
};

inline void PieceHashUpdate(PieceHashContext& context, const uint8_t* data, size_t length) {
    context.bytes.append(reinterpret_cast<const char*>(data), length);
}

}  // namespace kv
