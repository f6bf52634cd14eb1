// Records the largest single allocation made through operator new while a probe is active,
// and how many there were, so a test can show that hostile input is refused before any
// buffer is allocated for it, or is stepped over without being built up.
#pragma once

#include <cstddef>

namespace kv::test {

class AllocationProbe {
  public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    size_t largest() const;
    size_t count() const;
};

}  // namespace kv::test
