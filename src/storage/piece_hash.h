// The SHA-1 context that Hash and Check requests feed with a piece's bytes.
//
// The storage code only ever adds bytes; the engine gets a fresh context with each request
// and finishes it in the completion routine, and only when the request succeeded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/sha1.h"

namespace kv {

using PieceHashContext = Sha1;

inline void PieceHashUpdate(PieceHashContext& context, const uint8_t* data, size_t length) {
    context.Update(data, length);
}

}  // namespace kv
