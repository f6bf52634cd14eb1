/*
 * Runs the main window's tray icon: the tooltip text and commands come from the owner's callbacks,
 * and the menu is built from TrayMenuTable. Update adds, refreshes or removes the icon depending
 * on Effective(). Update also runs each time the menu is about to open, so the tooltip is current.
 * Balloon strings are split by ParseBalloon, and each shown part is cut to its byte limit at a
 * UTF-8 character boundary.
 */
#include "ui/window/tray_icon.h"

#include <QApplication>

#include "platform/string_table.h"
#include "settings/settings.h"
#include "ui/toolkit/builtin_art.h"
#include "ui/toolkit/message_box.h"
#include "ui/window/window_commands.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kStrBalloonComplete = 395;  // "Download Complete|%s has finished downloading."

// Cut at a character boundary of the UTF-8 text.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // Steps back over continuation bytes (10xxxxxx), so the cut falls before a character's first
    // byte. Example: limit 5 on "abcd" followed by the bytes C3 A9. Byte 5 is a continuation, so
    // the text is cut to 4 bytes and the whole character goes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

}  // namespace

Balloon ParseBalloon(std::string_view balloon) {
    Balloon result;
    if (!balloon.empty() && balloon.front() == '!') {
        result.error = true;
        balloon.remove_prefix(1);
    }
    const size_t bar = balloon.find('|');
    // Without a '|' the whole rest is the title and the text stays empty.
    result.title = CutUtf8(std::string(balloon.substr(0, bar)), kBalloonTitleMax);
    if (bar != std::string_view::npos) {
        result.text = CutUtf8(std::string(balloon.substr(bar + 1)), kBalloonTextMax);
    }
    return result;
}

std::string FinishedBalloon(const std::vector<std::string>& names) {
    if (names.size() == 1) return StrFormatDup(Str(kStrBalloonComplete), names.front().c_str());
    // For the names "a" and "b" this gives "Downloads Complete|2 downloads have finished: a, b."
    std::string text =
        StrFormatDup("Downloads Complete|%d downloads have finished: ", int(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    text += '.';
    return text;
}

TrayIcon::TrayIcon(Tooltip tooltip, Command command, Hidden hidden)
    : tooltip_(std::move(tooltip)), command_(std::move(command)), hidden_(std::move(hidden)) {
    icon_.setIcon(ProgramIcon());
    BuildMenu(menu_, TrayMenuTable(), command_, actions_);
    icon_.setContextMenu(&menu_);
    QObject::connect(&menu_, &QMenu::aboutToShow, [this] { Update(); });
    QObject::connect(&icon_, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) { Activated(reason); });
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        // When single clicks are not set to toggle, a click acts only while the window is hidden.
        // A missing hidden callback counts as shown.
        if (!g_settings.tray_single_click && !(hidden_ && hidden_())) return;
        command_(kCmdToggleTray);
        // Records when this click toggled, for the double-click case below.
        click_toggled_.start();
    } else if (reason == QSystemTrayIcon::DoubleClick) {
        // A double click begins with a click: when that click toggled already, the second
        // half would undo it.
        if (click_toggled_.isValid() &&
            click_toggled_.elapsed() <= QApplication::doubleClickInterval()) {
            // Invalidated so that only this one double click is swallowed.
            click_toggled_.invalidate();
            return;
        }
        // Also reached when the first click did nothing, e.g. with single-click toggling off and
        // the window shown; the double click then toggles once.
        command_(kCmdToggleTray);
    }
}

bool TrayIcon::Effective() {
    return g_settings.show_in_tray && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::Update(const std::optional<std::string>& balloon) {
    if (!Effective()) {
        Remove();
        return;
    }
    // The tooltip is refreshed on every update; a missing callback gives an empty tip.
    icon_.setToolTip(DisplayText(CutUtf8(tooltip_ ? tooltip_() : std::string(), kTrayTooltipMax)));
    // added_ keeps show() and hide() matched to whether the icon is shown.
    if (!added_) icon_.show();
    added_ = true;
    if (balloon) {
        const Balloon parsed = ParseBalloon(*balloon);
        // The balloon stays for 10000 ms, and the error kind uses the critical icon.
        icon_.showMessage(DisplayText(parsed.title), DisplayText(parsed.text),
                          parsed.error ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                          10000);
    }
}

void TrayIcon::Remove() {
    if (added_) icon_.hide();
    added_ = false;
}

}  // namespace kv
