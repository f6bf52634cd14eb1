/*
 * getrandom may return fewer bytes than asked, so the loop keeps filling until the span is full.
 * EINTR retries, and any other failure gives false.
 */
#include "os/system_random.h"

#include <sys/random.h>

#include <cerrno>

namespace kv {

bool SystemRandomFill(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = ::getrandom(out.data() + done, out.size() - done, GRND_NONBLOCK);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace kv
