// Records the largest single allocation made through operator new while a probe is active,
// so a test can show that hostile input is refused before any buffer is allocated for it.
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
};

}  // namespace kv::test
