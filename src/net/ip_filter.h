// IpFilter: the address ranges that may not connect to us and that we never dial.
//
// The ranges come from "ipfilter.dat" in the settings directory. Each line that holds a range
// gives two dotted IPv4 addresses, the first and the last of the range, separated by " - ",
// by "-" alone, by a comma or by any other single character, optionally followed by anything
// (a description). Lines that do not begin with an address (comments, "name:range" lines,
// blank lines) and lines with one address alone are skipped without a word.
//
// The table holds the ranges sorted by first address and merged where they overlap or touch,
// so that every address inside any listed range is blocked, however the file's ranges nest.
// A range written backwards (first after last) holds no address and blocks nothing.
//
// The file is read again only when its modification time differs from the one of the last
// load; settings are applied often (every schedule change), the file rarely changes.
//
// Threads: SettingsApply loads and clears the program's filter on the user-interface thread,
// the listener and the connect step query it on the network thread, all under EngineLock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_time.h"

namespace kv {

inline constexpr std::string_view kIpFilterFileName = "ipfilter.dat";

// One range of addresses, both ends included; IPv4 in host byte order.
struct IpRange {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const IpRange&) const = default;
};

// The ranges of every line of ipfilter.dat text that holds one, in file order, unmerged.
std::vector<IpRange> IpFilterParse(std::string_view text);

class IpFilter {
  public:
    // Replaces the table with these ranges, sorted and merged.
    void Assign(std::vector<IpRange> ranges);
    // Empties the table and forgets the file time, so the next load reads the file.
    void Clear();

    bool IsBlocked(uint32_t address) const;

    // Reads the file at `path` when its modification time differs from the one of the last
    // load. Logs "Loaded ipfilter.dat (%d entries)" with the number of ranges the file gave
    // whenever the table is replaced, and with 0 when a missing file empties a table that
    // had entries or the file cannot be read.
    void LoadIfChanged(const std::string& path);

    // The merged ranges, ascending.
    const std::vector<IpRange>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }

  private:
    std::vector<IpRange> ranges_;
    std::optional<FileTime> file_time_;
};

// The program's filter. EngineLock.
IpFilter& GlobalIpFilter();

// The apply step: with `use_filter` the settings directory's ipfilter.dat is loaded when it
// changed; without, the filter is emptied. `settings_dir` ends with '/' or is empty (the
// current directory). EngineLock.
void IpFilterApply(bool use_filter, const std::string& settings_dir);

// Whether the program's filter blocks the address. EngineLock.
bool IpFilterIsBlocked(uint32_t address);

}  // namespace kv
