// PiecesPane: the pieces of the selected torrent being downloaded (lv_piece), each with a
// map of its blocks: requested, received, written, asked of several peers in end-game.
//
// Rows are copied under EngineLock on every Show (engine/piece_rows.h), always in piece
// order; header clicks only change the stored sort byte and its highlight.
//
// Threads: the user-interface thread.
#pragma once

#include <QRgb>
#include <cstdint>
#include <vector>

#include "engine/piece_rows.h"
#include "ui/panes/detail_pane.h"

namespace kv {

struct Engine;
class PaneList;

enum PiecesColumn : int {
    kPiecesIndex,
    kPiecesSize,
    kPiecesBlockCount,
    kPiecesBlocks,
    kPiecesCompleted,
    kPiecesAvailability,
    kPiecesColumnCount
};

// The colour of a block on the Blocks bar from its state byte (with kBlockReceived).
QRgb BlockColour(uint8_t state);

class PiecesPane final : public DetailPane {
    Q_OBJECT

  public:
    PiecesPane(Engine& engine, QWidget* parent = nullptr);

    void Show(uint64_t serial) override;
    void SaveLayout() const override;

    PaneList& list() const { return *list_; }
    const std::vector<PartialPieceRow>& rows() const { return rows_; }

  private:
    QString Cell(int row, int column) const;

    Engine& engine_;
    PaneList* list_;
    uint64_t serial_ = 0;
    std::vector<PartialPieceRow> rows_;
};

}  // namespace kv
