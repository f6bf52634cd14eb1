/*
 * Maps dialog numbers to their text lists. Each list is a constexpr array of string numbers, and
 * DialogTextList finds a dialog's array by a linear scan of kDialogTexts.
 */
#include "platform/dialog_texts.h"

namespace kv {
namespace {

// A page's caption is its name in the preferences tree.
constexpr uint16_t kPreferences[] = {44, 45, 46, 47};
constexpr uint16_t kGeneral[] = {368, 48, 49, 50, 51, 52, 53, 54, 55,
                                 56,  57, 58, 59, 60, 61, 62, 63, 64};
constexpr uint16_t kFolders[] = {367, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75};
constexpr uint16_t kNetwork[] = {369, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88};
constexpr uint16_t kTorrents[] = {373, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99};
constexpr uint16_t kSeeding[] = {372, 100, 101, 102, 103, 104, 105, 106};
constexpr uint16_t kScheduler[] = {371, 107, 108, 109, 110, 111, 112, 113};
constexpr uint16_t kOther[] = {370, 114, 115, 116, 117, 118, 119, 120, 121};
constexpr uint16_t kAdvanced[] = {366, 122, 123, 124, 125, 126, 127};
constexpr uint16_t kAbout[] = {23, 24, 25};
constexpr uint16_t kAddUrl[] = {38, 41, 39, 40};

// Pairs a dialog number with its list. The span views a static array, so a returned span stays
// valid for the whole program.
struct DialogTexts {
    int dialog;
    std::span<const uint16_t> list;
};

// Each dialog number appears once here, and the scan returns the first match; a number not listed
// gets the empty span.
constexpr DialogTexts kDialogTexts[] = {
    {kDialogPreferences, kPreferences},
    {kDialogPrefsGeneral, kGeneral},
    {kDialogPrefsFolders, kFolders},
    {kDialogPrefsNetwork, kNetwork},
    {kDialogPrefsTorrents, kTorrents},
    {kDialogPrefsSeeding, kSeeding},
    {kDialogPrefsScheduler, kScheduler},
    {kDialogPrefsOther, kOther},
    {kDialogPrefsAdvanced, kAdvanced},
    {kDialogAbout, kAbout},
    {kDialogAddUrl, kAddUrl},
};

}  // namespace

std::span<const uint16_t> DialogTextList(int dialog) {
    for (const DialogTexts& entry : kDialogTexts) {
        if (entry.dialog == dialog) return entry.list;
    }
    return {};
}

}  // namespace kv
