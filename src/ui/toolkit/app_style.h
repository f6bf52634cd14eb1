// The application's look: the desktop's style and palette, with the program's tooltip timing
// (a tip appears after the mouse rests 750 ms and hides after 4000 ms, 2 pixels right of and
// 18 below the pointer).
//
// KAVOLIN_PALETTE=dark or =light picks the Fusion style with a dark or a light palette instead
// of the desktop's, for desktops without a theme of their own (and for screenshots). Qt's own
// QT_STYLE_OVERRIDE and QT_SCALE_FACTOR still apply.
#pragma once

class QApplication;

namespace kv {

inline constexpr int kTooltipDelayMs = 750;
inline constexpr int kTooltipShowMs = 4000;

void ApplyAppStyle(QApplication& app);

}  // namespace kv
