/*
 * Fills a ShellContext from the running process; an unset PATH gives an empty search path.
 */
#include "platform/shell_context.h"

#include <cstdlib>

namespace kv {

ShellContext ShellContextOfProcess() {
    const char* path = std::getenv("PATH");
    return ShellContext{ExecutablePath(), XdgEnvironmentOfProcess(), path ? path : ""};
}

}  // namespace kv
