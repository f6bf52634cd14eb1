// kavolin-cli's peer view (--peers): under each torrent's status line, one line per
// established connection, copied from the same peer rows the desktop program's Peers pane
// shows (engine/peer_rows.h):
//
//     peer 127.0.0.1:6881  libtorrent/2.0.8  Tracker  has 37.5%  down 1.5 kB/s  up 0 B/s
//
// The port is left out while it is unknown (a peer that connected to us); the client name
// comes from the peer id, which is outside input, and is made terminal-safe.
#pragma once

#include <string>

#include "engine/peer_rows.h"

namespace kv {

std::string FormatPeerLine(const PeerRow& row);

}  // namespace kv
