#include "peer/tracker_hand_over.h"

namespace kv {

void TrackerConnectionHandOver(NetSocket& from) {
    (void)from;
}

}  // namespace kv
