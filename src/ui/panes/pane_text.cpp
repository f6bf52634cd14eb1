/*
 * Turns numbers into the QStrings the detail panes show by letting the util formatters write into
 * a kDisplayTextSize char buffer and decoding it as UTF-8.
 */
#include "ui/panes/pane_text.h"

#include "platform/string_table.h"
#include "util/display_format.h"
#include "util/str_format.h"

namespace kv {

QString PaneSize(uint64_t size, bool with_bytes) {
    char text[kDisplayTextSize];
    FormatSize(text, with_bytes, size);
    return QString::fromUtf8(text);
}

QString PaneSpeed(uint64_t bytes_per_second) {
    char text[kDisplayTextSize];
    FormatSpeed(text, bytes_per_second);
    return QString::fromUtf8(text);
}

QString PaneDuration(uint32_t seconds) {
    char text[kDisplayTextSize];
    return QString::fromUtf8(FormatDuration(text, seconds));
}

QString PanePermille(uint32_t permille, bool with_percent) {
    char text[kDisplayTextSize];
    // The permille value is formatted with one decimal through the "%:.1d" specifier.
    StrFormat(text, with_percent ? "%:.1d %%" : "%:.1d", static_cast<int>(permille));
    return QString::fromUtf8(text);
}

QString PaneStr(int number) {
    return QString::fromUtf8(Str(number));
}

}  // namespace kv
