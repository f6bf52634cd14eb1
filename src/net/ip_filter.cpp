#include "net/ip_filter.h"

#include <algorithm>

#include "os/file.h"
#include "util/ipv4.h"
#include "util/log_store.h"

namespace kv {
namespace {

bool IsAddressChar(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

bool IsRangeGap(char c) {
    return c == ' ' || c == '\t' || c == '-';
}

// Four parts of digits, each worth 255: the broadcast address, which ParseIPv4 cannot tell
// from a failure. Without this a range ending at 255.255.255.255 would be dropped, and the
// addresses it lists let through.
bool IsBroadcastText(std::string_view run) {
    for (int part = 0; part < 4; ++part) {
        size_t end = part < 3 ? run.find('.') : run.size();
        if (end == std::string_view::npos) return false;
        std::string_view digits = run.substr(0, end);
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        if (digits != "255") return false;
        run.remove_prefix(part < 3 ? end + 1 : end);
    }
    return true;
}

std::optional<uint32_t> ParseRangeEnd(std::string_view run) {
    uint32_t address = ParseIPv4(std::string(run));
    if (address != kInvalidIPv4 || IsBroadcastText(run)) return address;
    return std::nullopt;
}

std::optional<IpRange> ParseLine(std::string_view line) {
    size_t first_end = 0;
    while (first_end < line.size() && IsAddressChar(line[first_end]))
        ++first_end;
    if (first_end == line.size()) return std::nullopt;  // one address alone, or nothing
    // Whatever character ends the first address separates the two; blanks, tabs and dashes
    // may follow it.
    size_t last_begin = first_end + 1;
    while (last_begin < line.size() && IsRangeGap(line[last_begin]))
        ++last_begin;
    size_t last_end = last_begin;
    while (last_end < line.size() && IsAddressChar(line[last_end]))
        ++last_end;
    std::optional<uint32_t> first = ParseRangeEnd(line.substr(0, first_end));
    std::optional<uint32_t> last = ParseRangeEnd(line.substr(last_begin, last_end - last_begin));
    if (!first || !last) return std::nullopt;
    return IpRange{*first, *last};
}

void LogLoaded(size_t entries) {
    LogLine("Loaded ipfilter.dat (%d entries)", static_cast<int>(entries));
}

}  // namespace

std::vector<IpRange> IpFilterParse(std::string_view text) {
    std::vector<IpRange> ranges;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (std::optional<IpRange> range = ParseLine(line)) ranges.push_back(*range);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return ranges;
}

void IpFilter::Assign(std::vector<IpRange> ranges) {
    std::erase_if(ranges, [](const IpRange& r) { return r.first > r.last; });
    std::sort(ranges.begin(), ranges.end(), [](const IpRange& a, const IpRange& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    ranges_.clear();
    for (const IpRange& r : ranges) {
        // Overlapping or touching ranges become one, so no range can hide part of another.
        if (!ranges_.empty() && uint64_t{r.first} <= uint64_t{ranges_.back().last} + 1) {
            ranges_.back().last = std::max(ranges_.back().last, r.last);
        } else {
            ranges_.push_back(r);
        }
    }
}

void IpFilter::Clear() {
    ranges_.clear();
    ranges_.shrink_to_fit();
    file_time_.reset();
}

bool IpFilter::IsBlocked(uint32_t address) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), address,
                                  [](uint32_t a, const IpRange& r) { return a < r.first; });
    if (after == ranges_.begin()) return false;
    return std::prev(after)->last >= address;
}

void IpFilter::LoadIfChanged(const std::string& path) {
    std::optional<FileTime> time = FileModifiedTime(path);
    if (!time) {
        bool had_entries = !ranges_.empty();
        // Forget the time as well: the same file put back later must load again.
        Clear();
        if (had_entries) LogLoaded(0);
        return;
    }
    if (file_time_ == time) return;
    Clear();
    std::optional<std::string> text = FileReadAll(path);
    if (!text) {
        LogLoaded(0);  // the time stays forgotten, so the next apply tries again
        return;
    }
    file_time_ = time;
    std::vector<IpRange> ranges = IpFilterParse(*text);
    size_t entries = ranges.size();
    Assign(std::move(ranges));
    LogLoaded(entries);
}

IpFilter& GlobalIpFilter() {
    static IpFilter filter;
    return filter;
}

void IpFilterApply(bool use_filter, const std::string& settings_dir) {
    if (use_filter) {
        GlobalIpFilter().LoadIfChanged(settings_dir + std::string(kIpFilterFileName));
    } else {
        GlobalIpFilter().Clear();
    }
}

bool IpFilterIsBlocked(uint32_t address) {
    return GlobalIpFilter().IsBlocked(address);
}

}  // namespace kv
