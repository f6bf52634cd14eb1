// The texts the detail panes show for numbers, as QStrings: sizes, speeds, durations and
// thousandths. UI thread.
#pragma once

#include <QString>
#include <cstdint>

namespace kv {

QString PaneSize(uint64_t size, bool with_bytes);
QString PaneSpeed(uint64_t bytes_per_second);
QString PaneDuration(uint32_t seconds);
// "45.3" of 453; with_percent adds " %".
QString PanePermille(uint32_t permille, bool with_percent);
// A UI string as a QString.
QString PaneStr(int number);

}  // namespace kv
