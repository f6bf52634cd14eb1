// CountryOfHost: the country a peer's host name suggests, from its top-level domain alone,
// as an index into the fixed table of 88 two-letter codes (the order of the flag images).
//
// Threads: any (pure).
#pragma once

#include <array>
#include <string_view>

namespace kv {

inline constexpr int kCountryCount = 88;

// The codes, index 0 to 87.
extern const std::array<std::string_view, kCountryCount> kCountryCodes;

// Index 0-87, or -1: no dot, a last label that is not 2 or 3 letters, or a code not in the
// table. .com and .net give US, except under the two provider domains whose customers are
// in Sweden; .edu and .gov give US.
int CountryOfHost(std::string_view host);

}  // namespace kv
