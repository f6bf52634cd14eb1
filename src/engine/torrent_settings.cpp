/*
 * Copies a torrent's editable settings out and back in, and converts its tracker tiers to and from
 * the dialog's text. TrackerTextApply splits the text into runs with Runs and scores each existing
 * tier against every unused run with Shared. It then either refills the tier in place or removes
 * it, and unmatched runs become new tiers. URL positions and the current tier index are reset to 0
 * when their list shrinks below them.
 */
#include "engine/torrent_settings.h"

#include <algorithm>

#include "engine/torrent.h"
#include "engine/torrent_peers.h"
#include "engine/tracker_client.h"

namespace kv {
namespace {

// Consecutive non-empty lines of the text.
std::vector<std::vector<std::string>> Runs(std::string_view text) {
    std::vector<std::vector<std::string>> runs;
    bool in_run = false;
    size_t start = 0;
    // The <= lets a text ending in a line break visit its empty tail, and an empty text yields no
    // runs; the break on end == size ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.empty()) {
            in_run = false;
        } else {
            if (!in_run) runs.emplace_back();
            runs.back().emplace_back(line);
            in_run = true;
        }
        if (end == text.size()) break;
        // A "\r\n" pair is skipped as one break, so it never makes an empty line; "\r\r" is two
        // breaks with an empty line between them, so it ends the run.
        start =
            end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return runs;
}

// How many of the tier's URLs (each counted once) occur in the run.
size_t Shared(const std::vector<std::string>& tier, const std::vector<std::string>& run) {
    size_t count = 0;
    for (size_t i = 0; i < tier.size(); ++i) {
        // A URL already seen earlier in the tier is skipped, so a tier listing the same URL twice
        // scores it only once.
        if (std::find(tier.begin(), tier.begin() + static_cast<ptrdiff_t>(i), tier[i]) !=
            tier.begin() + static_cast<ptrdiff_t>(i))
            continue;
        if (std::find(run.begin(), run.end(), tier[i]) != run.end()) ++count;
    }
    return count;
}

}  // namespace

TorrentSettings TorrentSettingsRead(const Torrent& t) {
    TorrentSettings s;
    for (const auto& tier : t.tiers)
        s.tiers.push_back(tier->urls);
    s.up_limit = t.rate_limiter.upload_limit;
    s.down_limit = t.rate_limiter.download_limit;
    s.slot_override = t.slot_override;
    s.wanted_ratio = t.wanted_ratio;
    s.wanted_seed_time = t.wanted_seed_time;
    s.super_seeding = (t.job_flags & kJobSuperSeeding) != 0;
    return s;
}

void TorrentSettingsApply(Torrent& t, const TorrentSettings& s) {
    t.rate_limiter.upload_limit = s.up_limit;
    t.rate_limiter.download_limit = s.down_limit;
    t.slot_override = s.slot_override;
    t.wanted_ratio = s.wanted_ratio;
    t.wanted_seed_time = s.wanted_seed_time;
    if (s.super_seeding != ((t.job_flags & kJobSuperSeeding) != 0)) {
        // XOR flips only the super-seeding bit, which the test above showed differs from the
        // wanted value.
        t.job_flags ^= kJobSuperSeeding;
        PeersCloseAll(t);
    }
}

std::string TrackerTextBuild(const std::vector<std::vector<std::string>>& tiers) {
    std::string text;
    for (size_t i = 0; i < tiers.size(); ++i) {
        if (i > 0) text += "\r\n";
        for (const std::string& url : tiers[i]) {
            text += url;
            text += "\r\n";
        }
    }
    return text;
}

void TrackerTextApply(Torrent& t, std::string_view text) {
    std::vector<std::vector<std::string>> runs = Runs(text);
    std::vector<bool> used(runs.size(), false);
    // Removal moves the last tier into the removed one's place: hold the tiers by address.
    std::vector<TrackerTier*> tiers;
    for (const auto& tier : t.tiers)
        tiers.push_back(tier.get());
    for (size_t i = tiers.size(); i-- > 0;) {
        TrackerTier& tier = *tiers[i];
        size_t best = runs.size();
        size_t best_count = 0;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (used[r]) continue;
            const size_t count = Shared(tier.urls, runs[r]);
            // A run sharing no URL never matches, because count must exceed 0. The >= lets a later
            // run with an equal score win: tier {A,B} against runs {A} then {B,C} scores 1 and 1
            // and takes {B,C}.
            if (count > 0 && count >= best_count) {
                best = r;
                best_count = count;
            }
        }
        if (best == runs.size()) {
            TierRemove(t, tier);
            continue;
        }
        used[best] = true;
        // The tier object is kept and only its URLs are replaced, so the rest of its state carries
        // over.
        tier.urls.clear();
        for (std::string& url : runs[best])
            TierAddUrl(t, std::move(url), &tier);
        // A shorter refill can leave a position past the end; for example, a position of 3 on a
        // refilled list of 2 URLs restarts at 0.
        if (tier.url_position >= tier.urls.size()) tier.url_position = 0;
        if (tier.used_position >= tier.urls.size()) tier.used_position = 0;
    }
    for (size_t r = 0; r < runs.size(); ++r) {
        if (used[r]) continue;
        TrackerTier* added = nullptr;
        for (std::string& url : runs[r])
            added = &TierAddUrl(t, std::move(url), added);
    }
    // Removals can shrink the list below current_tier, which then starts over at the first tier.
    if (t.current_tier >= t.tiers.size()) t.current_tier = 0;
}

}  // namespace kv
