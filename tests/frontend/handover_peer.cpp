// A second start of the program, run as its own process by the hand-over tests.
//
//   handover_peer [program arguments...]
//       reads the arguments as the program's command line and hands them to the instance
//       found through XDG_RUNTIME_DIR; exit code 0 when that instance took them, 3 when this
//       process would go on as a new instance.
//   handover_peer --as-uid <uid> <socket path> <text>
//       switches to another user first (the test runs as root) and sends the text straight to
//       the socket; 0 when acknowledged, 3 otherwise, 4 when the switch failed.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "frontend/command_line.h"
#include "frontend/hand_over.h"
#include "os/single_instance.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--as-uid") == 0) {
        const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 4;
        return kv::HandOverSend(argv[3], std::string(argv[4]), 2000) ==
                       kv::HandOverResult::kDelivered
                   ? 0
                   : 3;
    }
    return kv::HandOverToRunningInstance(kv::ParseCommandLine(argc, argv)) ? 0 : 3;
}
