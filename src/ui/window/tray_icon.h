// The tray icon: its tooltip, its menu, its clicks and its balloons.
//
// Shown while `show_in_tray` is on and the desktop has a tray at all. Without a tray
// (QSystemTrayIcon::isSystemTrayAvailable() false, as on a desktop without a status notifier
// host) the window behaves as if `show_in_tray` were off, so it can never be hidden where
// nobody can bring it back: Effective() says which.
//
// UI thread. The owner supplies the tooltip text and runs the commands of the menu and clicks.
#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/window/menu_table.h"

namespace kv {

inline constexpr size_t kTrayTooltipMax = 127;
inline constexpr size_t kBalloonTitleMax = 63;
inline constexpr size_t kBalloonTextMax = 255;

struct Balloon {
    bool error = false;
    std::string title;
    std::string text;
};
// "title|text", a leading '!' for the error kind; each part cut to its limit.
Balloon ParseBalloon(std::string_view balloon);

// The one balloon for downloads that finished together: the usual text for one, every name
// for several (cut with the text at its limit).
std::string FinishedBalloon(const std::vector<std::string>& names);

class TrayIcon {
  public:
    using Tooltip = std::function<std::string()>;
    using Command = std::function<void(int command)>;
    using Hidden = std::function<bool()>;

    // hidden: whether the window is away in the tray. A single click brings it back whatever
    // tray_single_click says: that setting only makes a single click hide it too.
    TrayIcon(Tooltip tooltip, Command command, Hidden hidden = nullptr);

    // What a click on the icon does (the toggle command, or nothing).
    void Activated(QSystemTrayIcon::ActivationReason reason);

    // show_in_tray on and a tray to show it in.
    static bool Effective();

    // Adds or updates the icon with a fresh tooltip, and shows the balloon if one is given;
    // removes the icon when the tray is off.
    void Update(const std::optional<std::string>& balloon = std::nullopt);
    void Remove();
    bool added() const { return added_; }
    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }
    const MenuActions& actions() const { return actions_; }

  private:
    QSystemTrayIcon icon_;
    QMenu menu_;
    MenuActions actions_;
    Tooltip tooltip_;
    Command command_;
    Hidden hidden_;
    QElapsedTimer click_toggled_;  // since a single click toggled the window
    bool added_ = false;
};

}  // namespace kv
