/*
 * Turns the menu tables into Qt menus and keeps their check marks and enabled states in step with
 * a state mask. BuildMenuBar and BuildMenu walk a table through ReadEntries, which hands each
 * entry to a callback that returns the index to go on from, so FillMenu can recurse into a submenu
 * and skip past its entries. Each action made is stored in the caller's MenuActions under its
 * command number and, when triggered, calls the MenuCommand with that number. ApplyMenuState finds
 * the actions again by those numbers, so it works only after a build from the same table.
 */
#include "ui/window/menu_table.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "platform/string_table.h"
#include "ui/window/window_commands.h"

namespace kv {
namespace {

// Puts a check-mark bit number into flags bits 3-7, above the three kMenu* bits; for example
// Check(kMenuBitDetails) is 2 << 3 = 16, and flags >> 3 gives the 2 back.
constexpr uint8_t Check(int bit) {
    return static_cast<uint8_t>(bit << 3);
}

// Read in order: File's head at 0 with entries 1-5, Options' head at 6 with entries 7-10, Help's
// head at 11 with entries 12-15; each group ends with kMenuLast, and Help's head carries it too,
// which closes the top level.
constexpr MenuItemDef kMainMenu[] = {
    {248, 0, -2, 0, kMenuSubmenu, 0},  // &File
    // Ctrl+O and Ctrl+Q as every desktop program has them.
    {242, kCmdAddTorrent, -2, kAccelCtrl | 'O', 0, 0},
    {243, kCmdAddTorrentAsk, -2, 0, 0, 0},
    {244, kCmdAddFromUrl, -2, 0, 0, 0},
    {245, kCmdCreateTorrent, -2, 0, kMenuSeparator, 0},
    {247, kCmdExit, -2, kAccelCtrl | 'Q', kMenuSeparator | kMenuLast, 0},
    {250, 0, -2, 0, kMenuSubmenu, 0},  // &Options
    {251, kCmdPreferences, -2, kKeyF8, 0, 0},
    {254, kCmdShowToolbar, -2, kKeyF4, kMenuSeparator | Check(kMenuBitToolbar), 0},
    {252, kCmdShowDetails, -2, kKeyF5, Check(kMenuBitDetails), 0},
    {253, kCmdShowStatus, -2, kKeyF6, kMenuLast | Check(kMenuBitStatus), 0},
    {249, 0, -2, 0, kMenuSubmenu | kMenuLast, 0},  // &Help
    {256, kCmdWebPage, -2, 0, 0, 0},
    {255, kCmdCheckUpdates, -2, 0, 0, 0},
    {246, kCmdDebugInfo, -2, 0, 0, 0},
    {241, kCmdAbout, -2, 0, kMenuSeparator | kMenuLast, 0},
};

constexpr MenuItemDef kTrayMenu[] = {
    {382, kCmdToggleTray, -2, 0, 0, 0},
    {383, kCmdPauseAll, -2, 0, kMenuSeparator, 0},
    {384, kCmdResumeAll, -2, 0, 0, 0},
    {385, kCmdWebPage, -2, 0, kMenuSeparator, 0},
    {381, kCmdExitFromTray, -2, 0, kMenuSeparator | kMenuLast, 0},
};

QString Text(uint16_t number) {
    return QString::fromUtf8(Str(number));
}

// Adds the entries of one (sub)menu starting at `index` and returns the index after its last
// entry (and after its submenus' entries).
template <typename Add>
size_t ReadEntries(std::span<const MenuItemDef> table, size_t index, const Add& add) {
    // The callback gets the entry and the index after it and returns where reading goes on; for a
    // submenu head that is the index after the whole submenu, so this loop never sees those
    // entries. A table with no kMenuLast is read to its end.
    while (index < table.size()) {
        const MenuItemDef& def = table[index++];
        index = add(def, index);
        if (def.flags & kMenuLast) break;
    }
    return index;
}

size_t FillMenu(QMenu& menu, std::span<const MenuItemDef> table, size_t index,
                const MenuCommand& command, MenuActions& actions) {
    return ReadEntries(table, index, [&](const MenuItemDef& def, size_t next) {
        // The separator flag is honoured on submenu heads as well, putting the line before the
        // submenu.
        if (def.flags & kMenuSeparator) menu.addSeparator();
        if (def.flags & kMenuSubmenu) {
            QMenu* sub = menu.addMenu(Text(def.text));
            // Submenu heads get no action and no entry in actions.
            return FillMenu(*sub, table, next, command, actions);
        }
        QAction* action = menu.addAction(Text(def.text));
        const int number = def.command;
        // Any nonzero check-mark number makes the entry checkable; the mark itself is set by
        // ApplyMenuState.
        if (def.flags >> 3) action->setCheckable(true);
        if (def.accelerator) {
            action->setShortcut(AcceleratorKeys(def.accelerator));
            // Offered first, whichever of the program's windows has the focus.
            action->setShortcutContext(Qt::ApplicationShortcut);
        }
        QObject::connect(action, &QAction::triggered, [command, number] { command(number); });
        // A later entry with the same command number replaces the earlier action in the map.
        actions[number] = action;
        return next;
    });
}

}  // namespace

std::span<const MenuItemDef> MainMenuTable() {
    return kMainMenu;
}

std::span<const MenuItemDef> TrayMenuTable() {
    return kTrayMenu;
}

// Example: kAccelCtrl | 'O' gives key 0x4F, which is Qt::Key_O, plus Ctrl; kKeyF8 = 0x77 gives
// Qt::Key_F1 + 7, that is F8. Digits and capital letters pass through because Qt's codes for them
// equal their ASCII codes; lowercase letters give an empty sequence.
QKeySequence AcceleratorKeys(uint16_t accelerator) {
    const int key = accelerator & 0xFF;
    if (key == 0) return QKeySequence();
    int qt_key = 0;
    if (key >= 0x70 && key <= 0x7B) {
        qt_key = Qt::Key_F1 + (key - 0x70);
    } else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        qt_key = key;
    } else {
        return QKeySequence();
    }
    int modifiers = 0;
    if (accelerator & kAccelShift) modifiers |= Qt::SHIFT;
    if (accelerator & kAccelCtrl) modifiers |= Qt::CTRL;
    if (accelerator & kAccelAlt) modifiers |= Qt::ALT;
    return QKeySequence(qt_key | modifiers);
}

void BuildMenuBar(QMenuBar& bar, std::span<const MenuItemDef> table, const MenuCommand& command,
                  MenuActions& actions) {
    // Each top-level entry becomes a menu of the bar; a head without kMenuSubmenu gets an empty
    // menu and reading continues at the next entry.
    ReadEntries(table, 0, [&](const MenuItemDef& def, size_t next) {
        QMenu* menu = bar.addMenu(Text(def.text));
        return (def.flags & kMenuSubmenu) ? FillMenu(*menu, table, next, command, actions) : next;
    });
}

void BuildMenu(QMenu& menu, std::span<const MenuItemDef> table, const MenuCommand& command,
               MenuActions& actions) {
    FillMenu(menu, table, 0, command, actions);
}

void ApplyMenuState(std::span<const MenuItemDef> table, const MenuActions& actions, uint32_t mask) {
    mask &= ~1u;
    for (const MenuItemDef& def : table) {
        const auto found = actions.find(def.command);
        // Submenu heads (command 0) and commands that the build did not make are skipped.
        if (def.command == 0 || found == actions.end()) continue;
        const int check = def.flags >> 3;
        const int disable = def.disable_bit & 31;
        // Example: Show Details has check number 2, so a mask of 0b100 checks it and a mask of 0
        // clears the mark.
        if (check) found->second->setChecked((mask >> check) & 1);
        if (disable) found->second->setEnabled(!((mask >> disable) & 1));
    }
}

}  // namespace kv
