/*
 * Lists the partly downloaded pieces of one torrent, with a painted bar of block states in each
 * row. The constructor wires a PaneListSource whose callbacks all read rows_, so the list only
 * ever sees the copy that Show last made. Show looks the torrent up by serial, refills rows_ under
 * EngineLock, then asks the list to redraw. BlockColour maps each block's state bits to a colour,
 * and BarBitmapBuild averages those colours down to the column's width.
 */
#include "ui/panes/pieces_pane.h"

#include <QPainter>
#include <QVBoxLayout>
#include <mutex>

#include "engine/engine.h"
#include "engine/piece_picker.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "os/engine_lock.h"
#include "settings/settings.h"
#include "ui/panes/pane_list.h"
#include "ui/panes/pane_text.h"
#include "ui/toolkit/bar_bitmap.h"

namespace kv {
namespace {

constexpr ListColumnDef kPiecesColumns[kPiecesColumnCount] = {
    {352, 40, false},  {353, 60, false}, {351, 75, false},
    {349, 200, false}, {350, 80, false}, {348, 80, false},
};

}  // namespace

QRgb BlockColour(uint8_t state) {
    // Requested is tested first, so a block that was never requested is white whatever its
    // received, written or end-game bits say.
    if (!(state & kBlockRequested)) return qRgb(255, 255, 255);
    // Received blocks are full blue once written and a lighter blue while they wait to be written.
    if (state & kBlockReceived)
        return (state & kBlockWritten) ? qRgb(0, 0, 255) : qRgb(96, 96, 255);
    // Requested blocks not yet received are pale green in end-game and pale blue otherwise.
    return (state & kBlockEndGame) ? qRgb(192, 255, 192) : qRgb(192, 192, 255);
}

PiecesPane::PiecesPane(Engine& engine, QWidget* parent) : DetailPane(parent), engine_(engine) {
    PaneListSource source;
    source.count = [this] { return static_cast<int>(rows_.size()); };
    source.cell = [this](int row, int column) { return Cell(row, column); };
    // The list gets the piece index, not the row position, as the row's identity.
    source.identity = [this](int row) { return uint64_t{rows_[static_cast<size_t>(row)].index}; };
    source.painted = [](int column) { return column == kPiecesBlocks; };
    source.paint = [this](QPainter& painter, const QRect& rect, int row, int) {
        const PartialPieceRow& r = rows_[static_cast<size_t>(row)];
        // A width of 2 or less leaves no pixel inside the 1-pixel frame, and an empty state list
        // has nothing to average.
        if (r.block_states.empty() || rect.width() <= 2) return;
        const QImage bar = BarBitmapBuild(
            rect.width() - 2, static_cast<int>(r.block_states.size()),
            [&](int i) { return BlockColour(r.block_states[static_cast<size_t>(i)]); });
        // The bar is one pixel high, and drawImage stretches it to the frame's inner height.
        painter.drawImage(rect.adjusted(1, 1, -1, -1), bar);
        painter.setPen(palette().color(QPalette::Dark));
        // Shrinking by one on the right and bottom keeps the 1-pixel outline inside rect, since
        // Qt's drawRect covers one pixel more than the rectangle's width and height.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    };
    list_ = new PaneList(kPiecesColumns, std::move(source), &g_settings.lv_piece, this,
                         /*sortable=*/false);
    list_->setObjectName(QStringLiteral("lv_piece"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
}

void PiecesPane::SaveLayout() const {
    list_->SaveLayout();
}

void PiecesPane::Show(uint64_t serial) {
    serial_ = serial;
    {
        std::lock_guard lock(EngineLock);
        // Serial 0 stands for no selection. The lookup and the copy into rows_ both happen inside
        // the same lock.
        const Torrent* t = serial_ == 0 ? nullptr : TorrentFindBySerial(engine_, serial_);
        if (t == nullptr) {
            rows_.clear();
        } else {
            PartialPieceRowsFill(*t, rows_);
        }
    }
    // Update runs after the lock is released and reads only rows_.
    list_->Update();
}

QString PiecesPane::Cell(int row, int column) const {
    const PartialPieceRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
        case kPiecesIndex:
            return QString::number(r.index);
        case kPiecesSize:
            return PaneSize(r.size, true);
        case kPiecesBlockCount:
            return QString::number(r.blocks);
        case kPiecesCompleted:
            return QString::number(r.completed);
        case kPiecesAvailability:
            return QString::number(r.availability);
        default:
            // The Blocks column is painted rather than written, so it gets an empty string, as
            // does any unknown column.
            return {};
    }
}

}  // namespace kv
