// TorrentPropertiesDialog: edits one torrent's tracker tiers, its own rate limits and upload
// slots, its seeding goals and super-seeding. Modal; OK applies everything under EngineLock,
// Cancel and the close button apply nothing.
//
// The tracker text shows the tiers one URL per line, an empty line between tiers. The dialog
// keeps the SHA-1 digest of the text it showed: an unchanged text leaves the tiers (and
// their announce state) alone; an edited one is matched back onto the tiers
// (TrackerTextApply, engine/torrent_settings.h). Rates are typed in kB/s (x 1024).
//
// Threads: the user-interface thread.
#pragma once

#include <QDialog>
#include <cstdint>

#include "engine/torrent_settings.h"
#include "util/sha1.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kv {

struct Engine;

class TorrentPropertiesDialog final : public QDialog {
    Q_OBJECT

  public:
    TorrentPropertiesDialog(Engine& engine, uint64_t serial, QWidget* parent = nullptr);

    // Whether the torrent was still there to read.
    bool loaded() const { return loaded_; }

    QPlainTextEdit* trackers() const { return trackers_; }
    QLineEdit* up_rate() const { return up_rate_; }
    QLineEdit* down_rate() const { return down_rate_; }
    QLineEdit* upload_slots() const { return upload_slots_; }
    QComboBox* ratio() const { return ratio_; }
    QComboBox* seed_time() const { return seed_time_; }
    QCheckBox* super_seeding() const { return super_seeding_; }

    void accept() override;

  private:
    Engine& engine_;
    uint64_t serial_;
    bool loaded_ = false;
    Sha1Digest shown_digest_{};
    QPlainTextEdit* trackers_;
    QLineEdit* up_rate_;
    QLineEdit* down_rate_;
    QLineEdit* upload_slots_;
    QComboBox* ratio_;
    QComboBox* seed_time_;
    QCheckBox* super_seeding_;
};

// A number as typed into one of the edits: blanks around it ignored, read as atoi reads it
// (digits up to the first other character; 0 for none), kept within 0..limit.
uint32_t TypedNumber(const QString& text, uint32_t limit);

}  // namespace kv
