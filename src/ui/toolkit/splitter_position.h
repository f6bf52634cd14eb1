// The overview panel's splitter between the torrent list and the detail tabs: its position is
// the top of the tab area in panel pixels, kept at least 100 pixels from the panel's top and,
// where the panel is tall enough, 100 from its bottom.
#pragma once

namespace kv {

inline constexpr int kSplitterMargin = 100;
inline constexpr int kSplitterGrabZone = 3;  // pixels at and below the position

// min(position, height - 100), then max(that, 100): on a small panel the top limit wins.
int SplitterClamp(int position, int panel_height);

}  // namespace kv
