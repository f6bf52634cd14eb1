// Blocking name look-ups of the system layer (run on the resolver thread only).
//
// Addresses are IPv4 in host byte order. Errors are the program's codes: a name that does
// not exist gives kErrHostNotFound (11001).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/error_code.h"

namespace kv {

// The IPv4 addresses of a host name, in the order the system returned them, at most
// max_count of them (duplicates from several socket types are dropped).
[[nodiscard]] ErrorCode ResolveHostIPv4(const std::string& name, size_t max_count,
                                        std::vector<uint32_t>* addresses);

// The host name registered for an address; fails when there is no name (numeric forms are
// never returned as names).
[[nodiscard]] ErrorCode ResolveAddressName(uint32_t address, std::string* name);

}  // namespace kv
