// Torrent Options: connections, queue sizes and the other per-torrent switches.
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

// Builds the Torrent Options page from bound controls only: five labelled number rows and three
// check boxes without dependents. Load and Store therefore need no extra handling.
class TorrentsPage : public SettingsPage {
  public:
    TorrentsPage(const SettingsRecords& records, QWidget* parent) : SettingsPage(records, parent) {
        Group(89);
        Count(90, "ul_slots_per_torrent");
        Count(91, "conns_per_torrent");
        Group(92);
        Count(93, "max_active_torrent");
        Count(94, "max_active_downloads");
        Count(95, "conns_globally");
        Group(96);
        Line();
        Check(97, "enable_scrape");
        Line();
        Check(98, "prealloc_space");
        Line();
        Check(99, "extra_ulslots");
        Stretch();
    }

  private:
    // Builds one labelled row: the label, then its bound number edit. EndLine closes the row so
    // the pair sits at the left.
    void Count(int text, const char* key) {
        Line();
        Label(text);
        IntegerEdit(key);
        EndLine();
    }
};

}  // namespace

SettingsPage* MakeTorrentsPage(const SettingsRecords& records, QWidget* parent) {
    auto* page = new TorrentsPage(records, parent);
    page->Load();
    return page;
}

}  // namespace kv
