/*
 * Turns the --peer host:port pairs into IPv4 addresses and gives them to torrents as peers added
 * by hand. ResolveCliPeers does the lookup and SharedAddressWarnings reports pairs that collide on
 * one address. AddPeersToTorrents runs both, then takes EngineLock only to add the resolved
 * addresses to each torrent it finds.
 */
#include "cli/cli_peers.h"

#include <mutex>

#include "engine/engine.h"
#include "engine/peer_record.h"
#include "engine/torrent_list.h"
#include "os/engine_lock.h"
#include "os/error_code.h"
#include "os/resolve.h"
#include "util/ipv4.h"

namespace kv {

std::string ResolveCliPeers(const std::vector<CliPeer>& peers, std::vector<PeerAddress>* out) {
    for (const CliPeer& peer : peers) {
        // A dotted address is used as it is, and only other text goes to name resolution.
        uint32_t ip = ParseIPv4(peer.host);
        if (ip == kInvalidIPv4) {
            std::vector<uint32_t> addresses;
            const ErrorCode code = ResolveHostIPv4(peer.host, 1, &addresses);
            if (code != kErrSuccess || addresses.empty()) {
                // A lookup that reports success but returns no address is still an error, named as
                // host not found.
                return "--peer " + peer.host + ": " + ErrorText(code ? code : kErrHostNotFound);
            }
            ip = addresses.front();
        }
        // Earlier peers stay in out when a later one fails here or at resolving. The caller uses
        // out only when the returned text is empty.
        if (!IsUnicastIPv4(ip) || peer.port == 0) {
            return "--peer " + peer.host + ": not an address to connect to";
        }
        out->push_back({ip, peer.port});
    }
    return {};
}

std::vector<std::string> SharedAddressWarnings(const std::vector<CliPeer>& peers,
                                               const std::vector<PeerAddress>& addresses) {
    std::vector<std::string> warnings;
    // The loops stop at the shorter of the two lists, so the indexes of the two lists correspond
    // only as far as both go.
    for (size_t i = 0; i < addresses.size() && i < peers.size(); ++i) {
        for (size_t j = i + 1; j < addresses.size() && j < peers.size(); ++j) {
            // Skips a pair on different addresses and also an exact duplicate with the same
            // address and port, which does not warn.
            if (addresses[i].ip != addresses[j].ip || addresses[i].port == addresses[j].port) {
                continue;
            }
            const std::string later = peers[j].host + ":" + std::to_string(peers[j].port);
            warnings.push_back("--peer " + later + " replaces --peer " + peers[i].host + ":" +
                               std::to_string(peers[i].port) +
                               ": a torrent keeps one port per address (give a second local "
                               "peer another 127.x.y.z address)");
            break;
        }
    }
    return warnings;
}

std::string AddPeersToTorrents(Engine& engine, const std::vector<uint64_t>& serials,
                               const std::vector<CliPeer>& peers,
                               std::vector<std::string>* warnings) {
    std::vector<PeerAddress> addresses;
    // Resolving happens before the engine lock is taken, so a slow name lookup does not hold up
    // the engine. On error no torrent gets any peer and warnings is left unchanged.
    if (std::string error = ResolveCliPeers(peers, &addresses); !error.empty()) return error;
    if (warnings) *warnings = SharedAddressWarnings(peers, addresses);
    std::lock_guard lock(EngineLock);
    for (uint64_t serial : serials) {
        Torrent* t = TorrentFindBySerial(engine, serial);
        // A serial whose torrent is no longer in the list is skipped silently.
        if (!t) continue;
        for (const PeerAddress& address : addresses) {
            (void)TorrentAddPeer(*t, address.ip, address.port);
        }
    }
    return {};
}

}  // namespace kv
