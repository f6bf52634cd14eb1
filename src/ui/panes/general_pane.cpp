/*
 * Shows a selected torrent's details: Show copies TorrentDetails under EngineLock, FillValues
 * turns them into texts, paintEvent draws the two labelled bars on the pane itself, and
 * GeneralSections, the scroll area's contents, draws the section bands and label/value pairs from
 * the pane's values_. Every position is a design coordinate passed through Scaled, so the layout
 * grows with the font's height. Until Show finds the torrent, shown_ stays false and only labels
 * and titles are painted. The bars' bitmaps are cached in BarBitmap objects that Show invalidates
 * when the torrent or its piece data changes.
 */
#include "ui/panes/general_pane.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <mutex>

#include "engine/engine.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "engine/tracker_tier.h"
#include "net/engine_clock.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "ui/panes/pane_text.h"
#include "ui/toolkit/scroll_box.h"
#include "util/display_format.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Design pixels, scaled by Scaled before use: the top strip holding both bars, a bar's height, the
// progress strip on top of the Downloaded bar, the bars' left edge, and the room for the text
// right of a bar.
constexpr int kTopHeight = 56;
constexpr int kBarHeight = 22;
constexpr int kStripHeight = 5;
constexpr int kBarX = 80;
constexpr int kBarTextWidth = 40;
constexpr int kSectionsHeight = 300;

// String-table ids passed to PaneStr or used as format strings.
constexpr int kStrDownloaded = 161;
constexpr int kStrAvailability = 159;
constexpr int kStrDone = 160;
constexpr int kStrTotal = 163;
constexpr int kStrUpdating = 187;
constexpr int kStrConnected = 188;

// A section title: its string id and its design y inside the scrolling area.
struct Section {
    int text;
    int y;
};
constexpr Section kSections[] = {{186, 2}, {185, 110}, {162, 199}};

// A label/value pair: string id, design y, which column of how many columns in its row, and the
// design distance from the label's start to its value.
struct Pair {
    int label;
    int y;
    int column;
    int columns;
    int offset;
};
// Entries are in values_ order, so entry i shows values_[i]; a row's column and columns split the
// usable width evenly.
constexpr Pair kPairs[kGeneralPairCount] = {
    {164, 26, 0, 3, 76},  {165, 45, 0, 3, 76},  {166, 64, 0, 3, 76},  {167, 83, 0, 3, 76},
    {168, 26, 1, 3, 90},  {169, 45, 1, 3, 90},  {170, 64, 1, 3, 90},  {171, 83, 1, 3, 90},
    {172, 26, 2, 3, 76},  {173, 45, 2, 3, 76},  {174, 64, 2, 3, 76},  {175, 83, 2, 3, 76},
    {178, 134, 0, 1, 86}, {179, 153, 0, 1, 86}, {180, 172, 0, 1, 86}, {176, 223, 0, 1, 86},
    {182, 242, 0, 2, 86}, {177, 242, 1, 2, 86}, {184, 261, 0, 2, 86}, {183, 261, 1, 2, 86},
    {181, 280, 0, 1, 86},
};

// Formats the connected, known and swarm counts into the kStrConnected format string.
QString Connected(uint32_t connected, uint32_t known, uint32_t swarm) {
    return QString::fromUtf8(StrFormatDup(Str(kStrConnected), static_cast<int>(connected),
                                          static_cast<int>(known), static_cast<int>(swarm)));
}

}  // namespace

// The scrolling area's contents: section titles and the label/value pairs.
class GeneralSections final : public QWidget {
  public:
    // The pane is kept by reference, so the widget reads the pane's values_ and shown_ at each
    // paint instead of holding copies.
    explicit GeneralSections(GeneralPane& pane) : QWidget(nullptr), pane_(pane) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Usable width follows the pane, not this widget, and never drops below 200 pixels.
        const int a = std::max(pane_.width() - 8, 200);
        const QColor band = palette().color(QPalette::Mid);
        for (const Section& section : kSections) {
            // Each band is a scaled 18 design pixels high, starting 4 pixels in and stopping 16
            // pixels short of the usable width.
            const QRect rect(4, pane_.Scaled(section.y), a - 16 - 4, pane_.Scaled(18));
            painter.fillRect(rect, band);
            painter.setPen(palette().color(QPalette::WindowText));
            QFont bold = font();
            bold.setBold(true);
            painter.setFont(bold);
            painter.drawText(rect.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             PaneStr(section.text));
        }
        painter.setFont(font());
        for (int i = 0; i < kGeneralPairCount; ++i) {
            const Pair& pair = kPairs[i];
            // The column's share of the width plus an 8-pixel margin; with a = 600, a pair in
            // column 1 of 3 starts at 200 + 8 = 208.
            const int x = (a / pair.columns) * pair.column + 8;
            const int y = pane_.Scaled(pair.y);
            const int h = fontMetrics().height();
            painter.setPen(palette().color(QPalette::WindowText));
            const int offset = ValueOffset(pair);
            painter.drawText(QRect(x, y, offset, h), Qt::AlignLeft, PaneStr(pair.label));
            // Labels are drawn even with no torrent; values are drawn only while one is shown.
            if (!pane_.shown_) continue;
            const int vx = x + offset;
            // The value runs to the end of its column, e.g. 400 - 298 = 102 pixels for column 1 of
            // 3 with a = 600 and an offset of 90; at least 10 pixels, and longer text is elided.
            const int width = (a / pair.columns) * (pair.column + 1) - vx;
            painter.drawText(QRect(vx, y, std::max(width, 10), h), Qt::AlignLeft,
                             fontMetrics().elidedText(pane_.values_[static_cast<size_t>(i)],
                                                      Qt::ElideRight, std::max(width, 10)));
        }
    }

  private:
    // The design's offset, or more when a label of the same column is wider in this font
    // (or language) than it was in the design's.
    int ValueOffset(const Pair& pair) const {
        // Pairs are compared only within the same column layout and the same side of y 110, where
        // the second section begins, so each section's labels line up on their own.
        int widest = 0;
        for (const Pair& other : kPairs) {
            if (other.columns == pair.columns && other.column == pair.column &&
                (other.y < 110) == (pair.y < 110))
                widest = std::max(widest, fontMetrics().horizontalAdvance(PaneStr(other.label)));
        }
        // Room for the widest label plus 8 pixels, but never less than the scaled design offset.
        return std::max(pane_.Scaled(pair.offset), widest + 8);
    }

    GeneralPane& pane_;
};

GeneralPane::GeneralPane(Engine& engine, QWidget* parent) : DetailPane(parent), engine_(engine) {
    setAutoFillBackground(true);
    scroll_ = new ScrollBox(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not resizable: resizeEvent sets the contents' size itself, so a fixed height can scroll when
    // the pane is short.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_ = new GeneralSections(*this);
    scroll_->setWidget(sections_);
}

// Every design coordinate goes through here.
int GeneralPane::Scaled(int pixels) const {
    // The design's 8-point font is 13 pixels high at 96 dpi.
    const int height = std::max(fontMetrics().height(), 13);
    // The height is at least 13, so positions never shrink below the design; with a 20-pixel font,
    // 56 becomes 56 * 20 / 13 = 86.
    return pixels * height / 13;
}

int GeneralPane::BarWidth() const {
    const int a = std::max(width() - 8, 200);
    // Leaves scaled room for the label at the left and the bar's text at the right (80 + 40 + 10 =
    // 130 design pixels); never narrower than 10.
    return std::max(a - Scaled(130), 10);
}

QRect GeneralPane::downloaded_bar() const {
    // The two bars share left edge and width; only their design y (4 and 28) differs.
    return QRect(Scaled(kBarX), Scaled(4), BarWidth(), Scaled(kBarHeight));
}

QRect GeneralPane::availability_bar() const {
    return QRect(Scaled(kBarX), Scaled(28), BarWidth(), Scaled(kBarHeight));
}

void GeneralPane::resizeEvent(QResizeEvent*) {
    const int top = Scaled(kTopHeight);
    // The scroll area fills everything below the top strip; a pane shorter than the strip gives it
    // zero height.
    scroll_->setGeometry(0, top, width(), std::max(height() - top, 0));
    // The contents leave room for the vertical scroll bar and have a fixed scaled height, so the
    // area scrolls when the pane is shorter.
    sections_->resize(std::max(width() - scroll_->verticalScrollBar()->sizeHint().width(), 200),
                      Scaled(kSectionsHeight));
}

void GeneralPane::Show(uint64_t serial) {
    // A serial change means a different torrent: details and both bitmaps are reset before the new
    // data are compared.
    if (serial != serial_) {
        // Another torrent: nothing of the previous one may show through.
        details_ = TorrentDetails();
        have_bar_.Invalidate();
        availability_bar_.Invalidate();
        serial_ = serial;
    }
    TorrentDetails fresh;
    bool found = false;
    {
        std::lock_guard lock(EngineLock);
        // Serial 0 stands for no torrent, so no lookup is made and the pane shows labels only.
        const Torrent* t = serial_ == 0 ? nullptr : TorrentFindBySerial(engine_, serial_);
        if (t != nullptr) {
            // Everything is copied while the lock is held; painting later reads only the copy in
            // details_.
            TorrentDetailsFill(*t, EngineNow32(), fresh);
            found = true;
        }
    }
    // A torrent removed since the last Show also clears shown_.
    shown_ = found;
    // A bar's bitmap is rebuilt only when its piece data differ from the previous copy; width
    // changes are handled by BarBitmap itself.
    if (fresh.have != details_.have) have_bar_.Invalidate();
    if (fresh.availability != details_.availability) availability_bar_.Invalidate();
    details_ = std::move(fresh);
    FillValues();
    // Only the values and the bars change: the labels and titles stay as they are.
    update(QRect(0, 0, width(), Scaled(kTopHeight)));
    sections_->update();
}

// Every text is cleared first, so a pane with no torrent shows empty values.
void GeneralPane::FillValues() {
    values_ = {};
    downloaded_text_.clear();
    availability_text_.clear();
    if (!shown_) return;
    const TorrentDetails& d = details_;
    const TorrentStatus& s = d.status;
    downloaded_text_ = PanePermille(s.progress, true);
    const uint32_t copies = d.distributed_copies;
    // distributed_copies is 16.16 fixed point: integer part and thousandths, e.g. 0x18000 gives 1
    // and 32768 * 1000 / 65536 = 500, shown as "1.500".
    availability_text_ =
        QString::fromUtf8(StrFormatDup("%d.%.3d", static_cast<int>(copies >> 16),
                                       static_cast<int>((copies & 0xFFFF) * 1000 / 65536)));

    values_[0] = PaneDuration(d.active_time);
    values_[1] = PaneSize(s.downloaded, true);
    values_[2] = PaneSize(s.uploaded, true);
    values_[3] = Connected(s.connected_seeds, d.record_seeds, d.scraped_seeds);
    // Bytes still to complete, never negative even if completed exceeds size.
    const uint64_t left = s.size > s.completed ? s.size - s.completed : 0;
    // Time left is left divided by the rate, capped below the uint32_t range, e.g. 10,000,000 /
    // 50,000 = 200; a zero rate shows "inf" instead of dividing by zero.
    values_[4] = s.down_rate == 0 ? QStringLiteral("inf")
                                  : PaneDuration(static_cast<uint32_t>(
                                        std::min<uint64_t>(left / s.down_rate, 0xFFFFFFF0)));
    values_[5] = PaneSpeed(s.down_rate);
    values_[6] = PaneSpeed(s.up_rate);
    values_[7] = Connected(s.connected_peers, d.record_others, d.scraped_others);
    // The share ratio in thousandths, e.g. 3 GB up over 2 GB down gives 1500; nothing downloaded,
    // or a ratio of 1000 or more, shows "inf".
    const uint64_t ratio = s.downloaded == 0 ? 0 : s.uploaded * 1000 / s.downloaded;
    values_[8] = s.downloaded == 0 || ratio >= 1000000
                     ? QStringLiteral("inf")
                     : QString::fromUtf8(StrFormatDup("%:.3d", static_cast<int>(ratio)));
    // A zero limit shows an empty value.
    values_[9] = d.down_limit == 0 ? QString() : PaneSpeed(d.down_limit);
    values_[10] = d.up_limit == 0 ? QString() : PaneSpeed(d.up_limit);
    values_[11] = QString::number(d.hash_fails);

    values_[12] = QString::fromStdString(d.tracker_url);
    const bool running = (s.state & kStateRunning) != 0;
    // With no tracker both status values stay empty; a stopped torrent shows the scrape's state
    // instead of the tracker's status.
    if (d.tracker_present) {
        if (running) {
            values_[13] = QString::fromStdString(d.tracker_status);
        } else if (d.scrape_state == kScrapeIdle) {
            if (d.scrape_seeds != 0 || d.scrape_leechers != 0)
                values_[13] = QStringLiteral("scrape ok");
        } else if (d.scrape_state == kScrapeInFlight) {
            values_[13] = QStringLiteral("scraping");
        } else {
            values_[13] = QStringLiteral("scrape not supported");
        }
    }
    if (running && d.tracker_present) {
        // An announce in flight or a negative countdown shows the updating text; otherwise seconds
        // become m:ss, e.g. 125 gives "2:05".
        const int64_t seconds = d.announce_in_flight || d.next_announce < 0 ? 0 : d.next_announce;
        values_[14] =
            seconds == 0 ? PaneStr(kStrUpdating)
                         : QString::fromUtf8(StrFormatDup("%d:%.2d", static_cast<int>(seconds / 60),
                                                          static_cast<int>(seconds % 60)));
    }
    values_[15] = QString::fromStdString(d.save_as);
    QString total = PaneSize(s.wanted, true) + QStringLiteral("  (") + PaneSize(s.completed, true) +
                    PaneStr(kStrDone);
    // The full size is added only when some files are skipped, since otherwise wanted equals it.
    if (d.skipped_bytes != 0)
        total += QStringLiteral("  (") + PaneSize(s.size, true) + PaneStr(kStrTotal);
    values_[16] = total;
    values_[17] = QStringLiteral("%1 x ").arg(d.piece_count) + PaneSize(d.piece_length, true);
    char date[kDisplayTextSize];
    values_[18] = QString::fromUtf8(FormatDate(date, d.creation_date));
    QString hash;
    // The 20 hash bytes are read as five big-endian 32-bit words, each printed as 8 upper-case hex
    // digits with spaces between.
    for (int word = 0; word < 5; ++word) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | s.info_hash[static_cast<size_t>(word * 4 + i)];
        if (word > 0) hash += ' ';
        hash += QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
    }
    values_[19] = hash;
    values_[20] = QString::fromStdString(d.comment);
}

void GeneralPane::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int h = fontMetrics().height();
    painter.setPen(palette().color(QPalette::WindowText));
    // Bar labels are painted even when no torrent is shown.
    painter.drawText(QRect(6, Scaled(8), Scaled(kBarX) - 6, h), Qt::AlignLeft,
                     PaneStr(kStrDownloaded));
    painter.drawText(QRect(6, Scaled(32), Scaled(kBarX) - 6, h), Qt::AlignLeft,
                     PaneStr(kStrAvailability));
    if (!shown_) return;

    const auto draw_bar = [&](const QRect& bar, const QImage& map, int strip) {
        QStyleOptionFrame frame;
        frame.rect = bar;
        frame.lineWidth = 1;
        frame.state = QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
        // The map is drawn inside the one-pixel frame, which is why the bitmaps are asked for two
        // pixels less than the bar's width.
        const QRect inner = bar.adjusted(1, 1, -1, -1);
        if (strip > 0) {
            // The strip shows progress in permille: with an inner width of 400 and progress 250,
            // 100 pixels are filled as had.
            const int done = inner.width() * details_.status.progress / 1000;
            painter.fillRect(QRect(inner.left(), inner.top(), done, strip), QColor(kBarHad));
            painter.fillRect(QRect(inner.left() + done, inner.top(), inner.width() - done, strip),
                             QColor(kBarMissing));
        }
        // The bitmap is stretched over the rest of the inner rectangle below the strip.
        painter.drawImage(
            QRect(inner.left(), inner.top() + strip, inner.width(), inner.height() - strip), map);
    };
    const QRect down = downloaded_bar();
    const int items = static_cast<int>(details_.have.size());
    // The cached bitmap is returned as it is unless its width or data changed since it was built.
    const QImage& have = have_bar_.Get(down.width() - 2, items, [&](int i) {
        return details_.have[static_cast<size_t>(i)] ? kBarHad : kBarMissing;
    });
    draw_bar(down, have, Scaled(kStripHeight));
    const QRect avail = availability_bar();
    const QImage& availability = availability_bar_.Get(
        avail.width() - 2, static_cast<int>(details_.availability.size()), [&](int i) {
            return details_.availability[static_cast<size_t>(i)] == 0 ? kBarNobodyHas
                                                                      : kBarSomeoneHas;
        });
    // The Availability bar has no progress strip; its map fills the whole inner rectangle.
    draw_bar(avail, availability, 0);

    // The percentage and the copies text go to the right of each bar, in the space BarWidth leaves
    // free.
    const int text_x = down.right() + 4;
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(text_x, down.top(), Scaled(kBarTextWidth) + 10, down.height()),
                     Qt::AlignRight | Qt::AlignVCenter, downloaded_text_);
    painter.drawText(QRect(text_x, avail.top(), Scaled(kBarTextWidth) + 10, avail.height()),
                     Qt::AlignRight | Qt::AlignVCenter, availability_text_);
}

}  // namespace kv
