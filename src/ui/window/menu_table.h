// Menus described by tables: the menu bar and the tray menu are flat arrays of MenuItemDef,
// read in order, a submenu's entries following its head, until the entry that closes the top
// level. Menus are built from them with the texts of the string table.
//
// The Shift, Ctrl and Alt bits of an accelerator combine with a key in the low byte (the
// function keys F1-F12 are 0x70-0x7B). UI thread (building); the tables are constants.
#pragma once

#include <QKeySequence>
#include <cstdint>
#include <functional>
#include <map>
#include <span>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace kv {

struct MenuItemDef {
    uint16_t text;         // string number
    uint16_t command;      // 0 for a submenu head
    int16_t icon;          // menu image; -2 plain text, -1 no image
    uint16_t accelerator;  // key | kAccelShift/Ctrl/Alt, 0 none
    uint8_t flags;         // kMenu* bits; bits 3-7: the check-mark bit's number
    uint8_t disable_bit;   // low 5 bits: the number of the disable bit
};

inline constexpr uint8_t kMenuSubmenu = 1;    // the entries of a submenu follow
inline constexpr uint8_t kMenuLast = 2;       // last entry of this (sub)menu
inline constexpr uint8_t kMenuSeparator = 4;  // a separator precedes the entry

inline constexpr uint16_t kAccelShift = 0x8000;
inline constexpr uint16_t kAccelCtrl = 0x4000;
inline constexpr uint16_t kAccelAlt = 0x2000;
inline constexpr uint16_t kKeyF4 = 0x73;
inline constexpr uint16_t kKeyF5 = 0x74;
inline constexpr uint16_t kKeyF6 = 0x75;
inline constexpr uint16_t kKeyF8 = 0x77;

// Check-mark bits of the menu bar's state mask, set from the show flags when a menu opens.
inline constexpr int kMenuBitToolbar = 1;
inline constexpr int kMenuBitDetails = 2;
inline constexpr int kMenuBitStatus = 3;

// The menu bar: File, Options, Help.
std::span<const MenuItemDef> MainMenuTable();
// The tray icon's menu.
std::span<const MenuItemDef> TrayMenuTable();

// The key sequence of an accelerator (empty for 0 or a key it does not know).
QKeySequence AcceleratorKeys(uint16_t accelerator);

// The actions made, by command number.
using MenuActions = std::map<int, QAction*>;
using MenuCommand = std::function<void(int command)>;

void BuildMenuBar(QMenuBar& bar, std::span<const MenuItemDef> table, const MenuCommand& command,
                  MenuActions& actions);
void BuildMenu(QMenu& menu, std::span<const MenuItemDef> table, const MenuCommand& command,
               MenuActions& actions);

// Check and grey the entries by a state mask: an entry is checked when the mask has its
// check-mark bit and greyed when it has its disable bit (bit 0 is never set, so an entry whose
// bit number is 0 is neither).
void ApplyMenuState(std::span<const MenuItemDef> table, const MenuActions& actions, uint32_t mask);

}  // namespace kv
