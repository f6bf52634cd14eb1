// PeersPane: the established connections of the selected torrent (lv_peers), one row per
// connection with its counters, and a context menu to add a peer by hand, copy the known
// peers, log one peer's traffic and switch host-name look-ups.
//
// Rows are copied under EngineLock on every Show (engine/peer_rows.h); the identity of a row
// is the peer's address. Host names are shown only while resolve_peerips is on, with the
// flag of the country their domain names.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/peer_rows.h"
#include "ui/panes/detail_pane.h"

class QMenu;

namespace kv {

struct Engine;
class PaneList;

enum PeersColumn : int {
    kPeersIp,
    kPeersPort,
    kPeersClient,
    kPeersFlags,
    kPeersPercent,
    kPeersRelevance,
    kPeersDownSpeed,
    kPeersUpSpeed,
    kPeersReqs,
    kPeersWaited,
    kPeersUploaded,
    kPeersDownloaded,
    kPeersHashErrors,
    kPeersPeerDownload,
    kPeersMaxUp,
    kPeersMaxDown,
    kPeersQueued,
    kPeersInactive,
    kPeersDebug,
    kPeersSource,  // where the peer's address came from: tracker, PEX, incoming, by hand
    kPeersColumnCount
};

// Context menu commands.
inline constexpr int kPeersAddPeer = 1;
inline constexpr int kPeersCopyList = 2;
inline constexpr int kPeersResolve = 3;
inline constexpr int kPeersLogTraffic = 4;

// The letters of the Flags column: u/U (uploading to an interested peer, choked/unchoked) or
// ? (unchoked but not interested), d/D (we are interested, choked/unchoked) or X (not
// interested but unchoked), then O optimistic, S snubbed, " I" incoming.
std::string PeerFlagsText(uint8_t flags);

// "a.b.c.d:port" as typed into Add Peer: the text before the first ':' is the address, the
// rest the port (0 without a ':'). Nothing for an address or port nobody can be reached at:
// 0.0.0.0, 255.255.255.255 (also what a text that is no address reads as), port 0 and ports
// above 65535.
std::optional<KnownPeer> ParseHandPeer(std::string_view text);

class PeersPane final : public DetailPane {
    Q_OBJECT

  public:
    PeersPane(Engine& engine, QWidget* parent = nullptr);

    void Show(uint64_t serial) override;
    void SaveLayout() const override;

    void RunCommand(int command);
    QMenu* CreateContextMenu(QWidget* parent);
    // Runs after resolve_peerips was switched (the window applies the settings).
    void SetSettingsApplier(std::function<void()> apply) { apply_settings_ = std::move(apply); }

    PaneList& list() const { return *list_; }
    const std::vector<PeerRow>& rows() const { return rows_; }

  private:
    void Refill();
    QString Cell(int row, int column) const;
    int Compare(int a, int b, int column) const;

    Engine& engine_;
    PaneList* list_;
    uint64_t serial_ = 0;
    uint32_t now_ = 0;
    std::vector<PeerRow> rows_;
    std::function<void()> apply_settings_;
};

}  // namespace kv
