// Dialog text lists: which UI strings a dialog shows, so that a translation reaches dialogs
// too. A list names the string for the dialog's caption first, then one string for each of its
// text-bearing children (group boxes, labels, check boxes, buttons) in creation order; 0 leaves
// that child's text as it is. The window code applies a list right after building a dialog;
// this half holds only the numbers, so it needs no widgets.
#pragma once

#include <cstdint>
#include <span>

namespace kv {

// Dialog numbers. The preference pages are children of the preferences frame, in tree order.
enum DialogNumber : int {
    kDialogPreferences = 19,
    kDialogPrefsGeneral = 20,
    kDialogPrefsFolders = 21,
    kDialogPrefsNetwork = 22,
    kDialogPrefsTorrents = 23,
    kDialogPrefsSeeding = 24,
    kDialogPrefsScheduler = 25,
    kDialogPrefsOther = 26,
    kDialogPrefsAdvanced = 27,
    kDialogAbout = 30,
    kDialogAddUrl = 32,
};

// The dialog's list (caption first), or an empty span for a number without one.
std::span<const uint16_t> DialogTextList(int dialog);

}  // namespace kv
