// TorrentSettings: what the Torrent Properties dialog edits of one torrent (its tracker
// tiers, its own rate limits and upload slots, its seeding goals and super-seeding), read out
// of the engine and applied back; and the tracker text the dialog shows the tiers as.
//
// The tracker text holds one URL per line, tiers separated by an empty line. Applying an
// edited text keeps every tier that still has URLs in the text, with its announce state, by
// matching each tier to the run of lines (consecutive non-empty lines) that holds most of its
// URLs; see TrackerTextApply.
//
// Threads: Read, Apply and TrackerTextApply need EngineLock. Units: bytes per second,
// thousandths (ratio), seconds (seeding time).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct Torrent;

struct TorrentSettings {
    std::vector<std::vector<std::string>> tiers;
    uint32_t up_limit = 0;  // 0 = none
    uint32_t down_limit = 0;
    uint32_t slot_override = 0;  // 0 = the global setting
    uint32_t wanted_ratio = 0;
    uint32_t wanted_seed_time = 0;
    bool super_seeding = false;

    friend bool operator==(const TorrentSettings&, const TorrentSettings&) = default;
};

TorrentSettings TorrentSettingsRead(const Torrent& t);

// Limits, slots, goals and super-seeding (not the tiers). Switching super-seeding closes
// every connection of the torrent, so each peer starts over under the new rules.
void TorrentSettingsApply(Torrent& t, const TorrentSettings& settings);

// Every tier's URLs, each followed by "\r\n", with an empty line before every tier but the
// first.
std::string TrackerTextBuild(const std::vector<std::vector<std::string>>& tiers);

// Re-matches the torrent's tiers to an edited tracker text. Lines end at "\r\n", "\n" or
// "\r" and are not trimmed. For each tier, last to first: the run holding most of its URLs
// (the later run on a tie) refills the tier in text order and is used up; a tier without
// such a run is removed (TierRemove). The runs left become new tiers at the end, in text
// order.
void TrackerTextApply(Torrent& t, std::string_view text);

}  // namespace kv
