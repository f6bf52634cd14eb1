// The largest .torrent the program takes in, wherever it comes from: a file named on the
// command line or dropped into the auto-load folder, a copy in the settings folder, or the
// body of a download from a URL. Real ones stay far below it; past it lies only a way to make
// the program spend memory and time reading.
#pragma once

#include <cstdint>

namespace kv {

inline constexpr uint64_t kMaxTorrentFileSize = uint64_t{64} << 20;

}  // namespace kv
