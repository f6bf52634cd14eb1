/*
 * Builds the one text line shown under a torrent for each peer row. The address comes first, with
 * its port only when the port is known, followed by the client name, the source name, the share
 * and both rates.
 */
#include "cli/cli_peer_view.h"

#include "engine/peer_record.h"
#include "util/display_format.h"
#include "util/ipv4.h"
#include "util/peer_client_name.h"
#include "util/str_format.h"
#include "util/terminal_text.h"

namespace kv {

std::string FormatPeerLine(const PeerRow& row) {
    std::string line = "    peer " + FormatIPv4(row.address);
    if (row.port != kPortUnknown) {
        // Appended piece by piece: GCC 12 at -O3 misreads ":" + std::to_string(...) as an
        // overlapping copy.
        line += ':';
        line += std::to_string(row.port);
    }
    line += "  ";
    // PeerClientName is decoded from the remote peer id, so it passes through TerminalSafe before
    // reaching the screen.
    line += TerminalSafe(PeerClientName(row.peer_id));
    line += "  ";
    line += PeerSourceName(row.source);
    char down[kDisplayTextSize];
    char up[kDisplayTextSize];
    FormatSpeed(down, row.down_rate);
    FormatSpeed(up, row.up_rate);
    // Holds only the " has / down / up" tail, whose parts are one integer and two FormatSpeed
    // texts of bounded size.
    char fields[128];
    StrFormat(fields, "  has %:.1d%%  down %s  up %s", static_cast<int>(row.permille), down, up);
    return line + fields;
}

}  // namespace kv
