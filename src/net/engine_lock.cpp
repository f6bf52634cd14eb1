/*
 * One function-local recursive mutex, built thread-safely on first call.
 */
#include "net/engine_lock.h"

namespace kv {

std::recursive_mutex& EngineLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace kv
