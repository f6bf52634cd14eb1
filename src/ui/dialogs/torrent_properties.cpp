/*
 * Edits one torrent's settings in a modal dialog. The constructor builds the controls, then finds
 * the torrent by serial under EngineLock and copies its settings. If the torrent is gone, loaded_
 * stays false, the controls stay empty and accept applies nothing. accept finds the torrent again
 * and replaces the trackers only if the text's SHA-1 digest differs from the shown one. It then
 * rereads the settings, overwrites the fields this dialog edits and applies them. TypedNumber
 * turns each edit's text into a bounded number.
 */
#include "ui/dialogs/torrent_properties.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "engine/engine.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "ui/dialogs/seeding_goal_choices.h"

namespace kv {
namespace {

// A stored goal as the drop-downs compare it: any goal beyond the longest choice picks that.
int32_t GoalValue(uint32_t goal) {
    // Clamps to the int32 range the drop-downs work in: 0xFFFFFFFF becomes 2147483647, while 3600
    // passes unchanged.
    return static_cast<int32_t>(std::min<uint32_t>(goal, INT32_MAX));
}

constexpr int kStrTitle = 128;
constexpr int kStrTrackers = 131;
constexpr int kStrBandwidth = 132;
constexpr int kStrUpRate = 133;
constexpr int kStrDownRate = 134;
constexpr int kStrOther = 135;
constexpr int kStrSuperSeeding = 136;
constexpr int kStrSeedWhile = 137;
constexpr int kStrSlots = 138;
constexpr int kStrRatio = 139;
constexpr int kStrSeedTime = 140;
// kB/s that still fit 32 bits of bytes per second once multiplied by 1024.
constexpr uint32_t kMaxRateKb = 0xFFFFFFFFu / 1024;
// Typed upload slots are clamped to 255. No override (0) is shown as an empty edit.
constexpr uint32_t kMaxSlots = 255;

QString S(int number) {
    return QString::fromUtf8(Str(number)).trimmed();
}

// Hashes the UTF-8 bytes of the text. The digest is only ever compared for equality.
Sha1Digest DigestOf(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return Sha1Hash(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

// Reads one optional sign, then digits up to the first other character. Empty text yields 0
// because the byte array ends in a NUL. With limit 255: " 12x" gives 12, "-5" gives 0 and "99999"
// gives 255.
uint32_t TypedNumber(const QString& text, uint32_t limit) {
    const QByteArray bytes = text.trimmed().toUtf8();
    const char* p = bytes.constData();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        // Capping at limit + 1 keeps the value far from uint64 overflow while still marking it as
        // too large.
        if (value > limit) value = uint64_t{limit} + 1;  // stays bounded however long
    }
    if (negative) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(value, limit));
}

// All controls are built before the torrent is read, so the early return still leaves a complete,
// empty dialog.
TorrentPropertiesDialog::TorrentPropertiesDialog(Engine& engine, uint64_t serial, QWidget* parent)
    : QDialog(parent), engine_(engine), serial_(serial) {
    setWindowTitle(S(kStrTitle));
    auto* layout = new QVBoxLayout(this);

    auto* tracker_group = new QGroupBox(S(kStrTrackers), this);
    auto* tracker_layout = new QVBoxLayout(tracker_group);
    trackers_ = new QPlainTextEdit(tracker_group);
    trackers_->setLineWrapMode(QPlainTextEdit::NoWrap);
    trackers_->setMinimumWidth(fontMetrics().averageCharWidth() * 60);
    tracker_layout->addWidget(trackers_);
    layout->addWidget(tracker_group);

    auto* bandwidth = new QGroupBox(S(kStrBandwidth), this);
    auto* form = new QFormLayout(bandwidth);
    up_rate_ = new QLineEdit(bandwidth);
    down_rate_ = new QLineEdit(bandwidth);
    upload_slots_ = new QLineEdit(bandwidth);
    form->addRow(S(kStrUpRate), up_rate_);
    form->addRow(S(kStrDownRate), down_rate_);
    form->addRow(S(kStrSlots), upload_slots_);
    layout->addWidget(bandwidth);

    auto* seed = new QGroupBox(S(kStrSeedWhile), this);
    auto* seed_form = new QFormLayout(seed);
    ratio_ = new QComboBox(seed);
    FillSeedingGoal(*ratio_, SeedRatioChoices());
    seed_time_ = new QComboBox(seed);
    FillSeedingGoal(*seed_time_, SeedTimeChoices());
    seed_form->addRow(S(kStrRatio), ratio_);
    seed_form->addRow(S(kStrSeedTime), seed_time_);
    layout->addWidget(seed);

    auto* other = new QGroupBox(S(kStrOther), this);
    auto* other_layout = new QVBoxLayout(other);
    super_seeding_ = new QCheckBox(S(kStrSuperSeeding), other);
    other_layout->addWidget(super_seeding_);
    layout->addWidget(other);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    TorrentSettings settings;
    {
        // The lock is held only to find the torrent and copy its settings. The controls are filled
        // after the lock is released.
        std::lock_guard lock(EngineLock);
        const Torrent* t = TorrentFindBySerial(engine_, serial_);
        if (t == nullptr) return;
        settings = TorrentSettingsRead(*t);
        loaded_ = true;
    }
    SelectSeedingGoal(*ratio_, SeedRatioChoices(), GoalValue(settings.wanted_ratio));
    SelectSeedingGoal(*seed_time_, SeedTimeChoices(), GoalValue(settings.wanted_seed_time));
    // With no override, the slots edit stays empty, and TypedNumber reads it back as 0.
    if (settings.slot_override != 0)
        upload_slots_->setText(QString::number(settings.slot_override));
    trackers_->setPlainText(QString::fromStdString(TrackerTextBuild(settings.tiers)));
    // The digest of the text as the edit holds it, so its own line-end handling never counts
    // as an edit.
    shown_digest_ = DigestOf(trackers_->toPlainText());
    // Limits are stored in bytes per second and shown in whole kB/s, rounded down: 1500 shows 1.
    up_rate_->setText(QString::number(settings.up_limit / 1024));
    down_rate_->setText(QString::number(settings.down_limit / 1024));
    super_seeding_->setChecked(settings.super_seeding);
}

void TorrentPropertiesDialog::accept() {
    if (loaded_) {
        const QString text = trackers_->toPlainText();
        // The digest and the UTF-8 copy are taken before locking, so the lock covers only the
        // engine calls.
        const bool edited = DigestOf(text) != shown_digest_;
        const QByteArray bytes = text.toUtf8();
        std::lock_guard lock(EngineLock);
        // The torrent may have been removed while the dialog was open. In that case nothing is
        // applied, but the dialog still closes.
        if (Torrent* t = TorrentFindBySerial(engine_, serial_)) {
            if (edited) {
                TrackerTextApply(
                    *t, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
            }
            // The settings are read after any tracker change, so the fields not edited here keep
            // their current values.
            TorrentSettings settings = TorrentSettingsRead(*t);
            // "100" stores 102400 bytes per second. Anything above kMaxRateKb is clamped first, so
            // the product stays within 32 bits.
            settings.up_limit = TypedNumber(up_rate_->text(), kMaxRateKb) * 1024;
            settings.down_limit = TypedNumber(down_rate_->text(), kMaxRateKb) * 1024;
            settings.slot_override = TypedNumber(upload_slots_->text(), kMaxSlots);
            settings.wanted_ratio = static_cast<uint32_t>(
                SeedingGoalValue(*ratio_, SeedRatioChoices(), GoalValue(settings.wanted_ratio)));
            settings.wanted_seed_time = static_cast<uint32_t>(SeedingGoalValue(
                *seed_time_, SeedTimeChoices(), GoalValue(settings.wanted_seed_time)));
            settings.super_seeding = super_seeding_->isChecked();
            TorrentSettingsApply(*t, settings);
        }
    }
    QDialog::accept();
}

}  // namespace kv
