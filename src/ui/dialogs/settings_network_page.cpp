// Network Options: the listening port, the global rates, the addresses and the slow-download
// upload limit.
#include "os/clock.h"
#include "ui/dialogs/settings_pages.h"

namespace kv {
namespace {

class NetworkPage : public SettingsPage {
  public:
    NetworkPage(const SettingsRecords& records, QWidget* parent) : SettingsPage(records, parent) {
        Group(76);
        Line();
        Label(77);
        // The port edit is kept so the random button can write into it.
        QLineEdit* port = IntegerEdit("bind_port");
        QPushButton* random = Button(78);
        EndLine();
        Line();
        Check(79, "rand_port_on_start");
        Line();
        Check(80, "upnp");
        Group(81);
        Line();
        Label(82);
        IntegerEdit("max_ul_rate");
        EndLine();
        Line();
        Label(83);
        IntegerEdit("max_dl_rate");
        EndLine();
        Group(84);
        Line();
        Label(85);
        TextEdit("bind_ip");
        Line();
        Label(86);
        TextEdit("tracker_ip");
        Line();
        // The dependents count 3 covers the download-limit edit, label 88 and the upload-limit
        // edit that follow.
        Check(87, "limit_less", 3);
        // kBindBlankWhenZero shows 0 as an empty edit, and Check lets empty text through, which
        // Store saves as 0.
        IntegerEdit("limit_less_dl", kBindBlankWhenZero);
        Label(88);
        IntegerEdit("limit_less_ul", kBindBlankWhenZero);
        EndLine();
        Stretch();
        // The same rule as a random port at start-up.
        connect(random, &QPushButton::clicked, port, [port] {
            // The uint32_t product wraps modulo 2^32.
            const uint32_t mixed = TickCount() * 0xDEADBEEFu;
            // `mixed % 7000` lies in 0 to 6999, so the port is 3000 to 9999. Setting the text
            // fires textChanged, which enables Apply but stores nothing yet.
            port->setText(QString::number(mixed % 7000 + 3000));
        });
    }
};

}  // namespace

SettingsPage* MakeNetworkPage(const SettingsRecords& records, QWidget* parent) {
    auto* page = new NetworkPage(records, parent);
    page->Load();
    return page;
}

}  // namespace kv
