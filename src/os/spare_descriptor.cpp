/*
 * fd_ holds at most one /dev/null descriptor, -1 meaning none, so repeated Take or Release calls
 * change nothing.
 */
#include "os/spare_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kv {

bool SpareDescriptor::Take() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

bool SpareDescriptor::Release() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
}

}  // namespace kv
