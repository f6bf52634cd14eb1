#include "platform/shell_context.h"

namespace kv {

ShellContext ShellContextOfProcess() {
    return ShellContext{ExecutablePath(), XdgEnvironmentOfProcess()};
}

}  // namespace kv
