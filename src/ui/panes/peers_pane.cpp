/*
 * Runs the peers pane: copies PeerRow data under EngineLock, formats and compares it by column for
 * its PaneList, and carries out context-menu commands on the torrent selected by serial_. Show
 * stores the serial and Refill copies the rows, then list_->Update reads them back through the
 * Cell, Compare, identity and icon lambdas, which all index rows_. Each command looks the torrent
 * up again under the lock, so one removed since the last refill is skipped. Also holds the text
 * helpers for the flags column and for a peer typed by hand.
 */
#include "ui/panes/peers_pane.h"

#include <QMenu>
#include <QVBoxLayout>
#include <cstdlib>
#include <mutex>

#include "engine/engine.h"
#include "engine/peer_record.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "net/engine_clock.h"
#include "os/engine_lock.h"
#include "settings/settings.h"
#include "ui/panes/pane_list.h"
#include "ui/panes/pane_text.h"
#include "ui/toolkit/clipboard.h"
#include "ui/toolkit/country_flags.h"
#include "ui/toolkit/input_box.h"
#include "util/country.h"
#include "util/ipv4.h"
#include "util/log_store.h"
#include "util/peer_client_name.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Indexed by PeersColumn, so entry i describes column i and the order must follow the enum; more
// entries than kPeersColumnCount would not compile.
constexpr ListColumnDef kPeersColumns[kPeersColumnCount] = {
    {337, 130, false}, {341, 50, true},  {329, 120, false}, {334, 50, false}, {340, 50, false},
    {343, 65, true},   {333, 80, false}, {346, 80, false},  {344, 50, false}, {347, 60, true},
    {345, 80, false},  {332, 80, false}, {335, 50, true},   {331, 60, false}, {339, 50, true},
    {338, 50, true},   {342, 50, true},  {336, 55, true},   {330, 55, true},  {397, 60, false},
};

constexpr int kStrAddPeerTitle = 386;
constexpr int kStrAddPeerPrompt = 387;
constexpr uint32_t kLogEverything = 0xFFFFFFFF;
constexpr uint32_t kShownRate = 100;  // rates below this show (and sort) as nothing

struct MenuEntry {
    int text;  // 0: separator
    int command;
};
// Entries appear in this order; a text of 0 becomes a separator.
constexpr MenuEntry kPeersMenu[] = {
    {284, kPeersAddPeer}, {285, kPeersCopyList}, {287, kPeersLogTraffic}, {0, 0},
    {286, kPeersResolve},
};

// Comparison for columns where the bigger value sorts first: Larger(5, 3) is -1.
template <typename T>
int Larger(T a, T b) {
    return a > b ? -1 : a < b ? 1 : 0;
}
// Comparison for columns where the smaller value sorts first: Smaller(3, 5) is -1.
template <typename T>
int Smaller(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}
// For example 99 bytes per second gives 0 and 100 stays 100.
uint32_t ShownRate(uint32_t rate) {
    return rate < kShownRate ? 0 : rate;
}
// Zero counters show as blank cells instead of a formatted zero.
QString EmptyOr(uint64_t value, const QString& text) {
    return value == 0 ? QString() : text;
}

}  // namespace

// For example a peer flagged interested and choking us, where we neither choke it nor are
// interested, reads "U": the second group adds nothing because they choke.
std::string PeerFlagsText(uint8_t flags) {
    std::string text;
    const bool we_choke = flags & kPeerFlagAmChoking;
    const bool they_choke = flags & kPeerFlagPeerChoking;
    if (flags & kPeerFlagPeerInterested) {
        text += we_choke ? 'u' : 'U';
    } else if (!we_choke) {
        text += '?';
    }
    if (flags & kPeerFlagAmInterested) {
        text += they_choke ? 'd' : 'D';
    } else if (!they_choke) {
        text += 'X';
    }
    if (flags & kPeerFlagOptimistic) text += 'O';
    if (flags & kPeerFlagSnubbed) text += 'S';
    if (flags & kPeerFlagAccepted) text += " I";
    return text;
}

// atol reads only leading digits, so text after the port number is ignored and a port that is not
// a number reads as 0 and is refused.
std::optional<KnownPeer> ParseHandPeer(std::string_view text) {
    const size_t colon = text.find(':');
    const std::string address_text(text.substr(0, colon));
    const uint32_t address = ParseIPv4(address_text);
    long port = 0;
    if (colon != std::string_view::npos) {
        const std::string port_text(text.substr(colon + 1));
        port = std::atol(port_text.c_str());
    }
    // Refuses 0 and 0xFFFFFFFF from ParseIPv4 and any port outside 1..65535.
    if (address == 0 || address == 0xFFFFFFFF || port <= 0 || port > 65535) return std::nullopt;
    return KnownPeer{address, static_cast<uint16_t>(port)};
}

PeersPane::PeersPane(Engine& engine, QWidget* parent) : DetailPane(parent), engine_(engine) {
    PaneListSource source;
    source.count = [this] { return static_cast<int>(rows_.size()); };
    source.cell = [this](int row, int column) { return Cell(row, column); };
    source.compare = [this](int a, int b, int column) { return Compare(a, b, column); };
    // The address is the identity, so the selection follows a peer by address across refreshes.
    source.identity = [this](int row) { return uint64_t{rows_[static_cast<size_t>(row)].address}; };
    source.icon = [this](int row, int column) {
        const PeerRow& r = rows_[static_cast<size_t>(row)];
        if (column != kPeersIp || r.host_name.empty()) return QIcon();
        return CountryFlag(CountryOfHost(r.host_name));
    };
    // The layout is kept in g_settings.lv_peers.
    list_ = new PaneList(kPeersColumns, std::move(source), &g_settings.lv_peers, this);
    list_->setObjectName(QStringLiteral("lv_peers"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    connect(list_, &PaneList::contextMenuAt, this, [this](const QPoint& at) {
        // No menu while no torrent is shown.
        if (serial_ == 0) return;
        QMenu* menu = CreateContextMenu(this);
        menu->exec(at);
        delete menu;
    });
}

void PeersPane::SaveLayout() const {
    list_->SaveLayout();
}

void PeersPane::Show(uint64_t serial) {
    serial_ = serial;
    Refill();
}

// The lock covers only the copy; list_->Update afterwards reads rows_ alone, so drawing happens
// outside EngineLock.
void PeersPane::Refill() {
    {
        std::lock_guard lock(EngineLock);
        // Taken under the lock with the rows, so the Waited column uses the same clock as the
        // copied request times.
        now_ = EngineNow32();
        const Torrent* t = serial_ == 0 ? nullptr : TorrentFindBySerial(engine_, serial_);
        if (t == nullptr) {
            rows_.clear();
        } else {
            // Also passes whether the Relevance column is shown.
            PeerRowsFill(*t, g_settings.resolve_peerips != 0, list_->ColumnShown(kPeersRelevance),
                         now_, rows_);
        }
    }
    list_->Update();
}

QString PeersPane::Cell(int row, int column) const {
    const PeerRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
        case kPeersIp:
            return r.host_name.empty() ? QString::fromStdString(FormatIPv4(r.address))
                                       : QString::fromStdString(r.host_name);
        case kPeersPort:
            // A port of 0xFFFF shows as blank.
            return r.port == 0xFFFF ? QString() : QString::number(r.port);
        case kPeersClient:
            return QString::fromStdString(PeerClientName(r.peer_id));
        case kPeersFlags:
            return QString::fromStdString(PeerFlagsText(r.flags));
        case kPeersPercent:
            return PanePermille(r.permille, false);
        case kPeersRelevance:
            return EmptyOr(r.relevance, PanePermille(r.relevance, false));
        case kPeersDownSpeed:
            // Rates below kShownRate are blank, but a shown rate is formatted from the raw value.
            return EmptyOr(ShownRate(r.down_rate), PaneSpeed(r.down_rate));
        case kPeersUpSpeed:
            return EmptyOr(ShownRate(r.up_rate), PaneSpeed(r.up_rate));
        case kPeersReqs:
            // Blank only when both counts are zero; otherwise "ours | theirs".
            return EmptyOr(r.our_requests + r.their_requests,
                           QStringLiteral("%1 | %2").arg(r.our_requests).arg(r.their_requests));
        case kPeersWaited:
            // Seconds since the request, as a signed difference: now_ 1000 and request_clock 990
            // show "10"; a zero clock shows blank.
            return EmptyOr(r.request_clock,
                           QString::number(static_cast<int32_t>(now_ - r.request_clock)));
        case kPeersUploaded:
            return EmptyOr(r.uploaded, PaneSize(r.uploaded, true));
        case kPeersDownloaded:
            return EmptyOr(r.downloaded, PaneSize(r.downloaded, true));
        case kPeersHashErrors:
            return EmptyOr(r.hash_fails, QString::number(r.hash_fails));
        case kPeersPeerDownload:
            return EmptyOr(ShownRate(r.peer_download_rate), PaneSpeed(r.peer_download_rate));
        case kPeersMaxUp:
            return EmptyOr(r.max_up, QString::number(r.max_up));
        case kPeersMaxDown:
            return EmptyOr(r.max_down, QString::number(r.max_down));
        case kPeersQueued:
            return EmptyOr(r.queued, QString::number(r.queued));
        case kPeersInactive:
            return EmptyOr(r.inactive, PaneDuration(r.inactive));
        case kPeersDebug:
            return QString::number(r.debug);
        case kPeersSource:
            return QString::fromUtf8(PeerSourceName(r.source).data(),
                                     static_cast<qsizetype>(PeerSourceName(r.source).size()));
        default:
            return {};
    }
}

// Counters use Larger so the biggest values come first in the ascending direction; the header's
// reversed bit flips this in PaneList.
int PeersPane::Compare(int a, int b, int column) const {
    const PeerRow& x = rows_[static_cast<size_t>(a)];
    const PeerRow& y = rows_[static_cast<size_t>(b)];
    int result = 0;
    switch (column) {
        case kPeersPort:
            result = Smaller(x.port, y.port);
            break;
        case kPeersClient:
            result = PeerClientName(x.peer_id).compare(PeerClientName(y.peer_id));
            break;
        case kPeersPercent:
            result = Smaller(x.permille, y.permille);
            break;
        case kPeersFlags: {
            // Peers being uploaded to first, then interested choked ones, then the rest.
            const auto key = [](const PeerRow& r) {
                // Key 0: unchoked and interested; 1: choked and interested; 8 and 9 the same for
                // peers not interested.
                return ((r.flags & kPeerFlagAmChoking) ? 1 : 0) +
                       ((r.flags & kPeerFlagPeerInterested) ? 0 : 8);
            };
            result = Smaller(key(x), key(y));
            if (result == 0)
                result = Smaller(x.flags & kPeerFlagOptimistic, y.flags & kPeerFlagOptimistic);
            break;
        }
        case kPeersDownSpeed:
            result = Larger(ShownRate(x.down_rate), ShownRate(y.down_rate));
            break;
        case kPeersUpSpeed:
            result = Larger(ShownRate(x.up_rate), ShownRate(y.up_rate));
            break;
        case kPeersPeerDownload:
            result = Larger(ShownRate(x.peer_download_rate), ShownRate(y.peer_download_rate));
            break;
        case kPeersRelevance:
            result = Larger(x.relevance, y.relevance);
            break;
        case kPeersReqs:
            result = Larger(x.our_requests, y.our_requests);
            break;
        case kPeersWaited:
            // Larger request_clock, the more recent request and shorter wait, sorts first.
            result = Larger(x.request_clock, y.request_clock);
            break;
        case kPeersUploaded:
            result = Larger(x.uploaded, y.uploaded);
            break;
        case kPeersDownloaded:
            result = Larger(x.downloaded, y.downloaded);
            break;
        case kPeersHashErrors:
            result = Larger(x.hash_fails, y.hash_fails);
            break;
        case kPeersMaxUp:
            result = Larger(x.max_up, y.max_up);
            break;
        case kPeersMaxDown:
            result = Larger(x.max_down, y.max_down);
            break;
        case kPeersQueued:
            result = Larger(x.queued, y.queued);
            break;
        case kPeersInactive:
            result = Larger(x.inactive, y.inactive);
            break;
        case kPeersSource:
            result = Smaller(static_cast<int>(x.source), static_cast<int>(y.source));
            break;
        default:
            break;  // IP and Debug: by address
    }
    // Ties fall back to the address, so rows never compare equal unless their addresses match and
    // the order stays the same between refreshes.
    return result != 0 ? result : Smaller(x.address, y.address);
}

// Each action carries its command in its data and calls RunCommand when triggered; the resolve
// entry is checkable and shows the current setting. The caller deletes the menu.
QMenu* PeersPane::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const MenuEntry& entry : kPeersMenu) {
        if (entry.text == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(PaneStr(entry.text));
        action->setData(entry.command);
        if (entry.command == kPeersResolve) {
            action->setCheckable(true);
            action->setChecked(g_settings.resolve_peerips != 0);
        }
        const int command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

// Nothing runs while no torrent is shown.
void PeersPane::RunCommand(int command) {
    if (serial_ == 0) return;
    switch (command) {
        case kPeersAddPeer: {
            const std::optional<std::string> text =
                InputBox(this, PaneStr(kStrAddPeerTitle).toStdString(),
                         PaneStr(kStrAddPeerPrompt).toStdString());
            // A cancelled box or text ParseHandPeer refuses ends the command silently.
            if (!text) return;
            const std::optional<KnownPeer> peer = ParseHandPeer(*text);
            if (!peer) return;
            std::lock_guard lock(EngineLock);
            // The torrent is found again under the lock; TorrentAddPeer's result is discarded.
            if (Torrent* t = TorrentFindBySerial(engine_, serial_))
                (void)TorrentAddPeer(*t, peer->address, peer->port);
            return;
        }
        case kPeersCopyList: {
            std::string text;
            {
                std::lock_guard lock(EngineLock);
                const Torrent* t = TorrentFindBySerial(engine_, serial_);
                if (t == nullptr) return;
                for (const KnownPeer& peer : TorrentKnownPeers(*t))
                    text += StrFormatDup("%s:%d\r\n", FormatIPv4(peer.address).c_str(),
                                         static_cast<int>(peer.port));
            }
            ClipboardPutText(text);
            return;
        }
        case kPeersLogTraffic: {
            // Filters on the address of the first selected row in list order, or 0 when nothing is
            // selected, and sets every LoggerMask bit.
            const std::vector<int> selected = list_->SelectedRows();
            LoggerPeerFilter.store(
                selected.empty() ? 0 : rows_[static_cast<size_t>(selected.front())].address);
            LoggerMask.store(kLogEverything);
            return;
        }
        case kPeersResolve:
            // Toggled, applied through the window's applier, then refilled so host names appear or
            // go at once.
            g_settings.resolve_peerips = g_settings.resolve_peerips ? 0 : 1;
            if (apply_settings_) apply_settings_();
            Refill();
            return;
        default:
            return;
    }
}

}  // namespace kv
