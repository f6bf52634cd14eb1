// FilesPane: the files of the selected torrent (lv_files): size, done bytes, a map of each
// file's pieces, priority; a context menu that opens files with the desktop's default
// action and sets their priorities through the engine (so a skipped file's bytes move into
// the part file).
//
// Rows are copied under EngineLock on every Show (engine/file_rows.h), the piece maps only
// while the Pieces column is shown. The list's identity of a row is its file index.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_rows.h"
#include "ui/panes/detail_pane.h"

class QMenu;

namespace kv {

struct Engine;
class PaneList;

// Columns of lv_files.
enum FilesColumn : int {
    kFilesName,
    kFilesSize,
    kFilesDone,
    kFilesPercent,
    kFilesFirstPiece,
    kFilesPieceCount,
    kFilesPieces,
    kFilesPriority,
    kFilesMode,
    kFilesColumnCount
};

// Context menu commands.
inline constexpr int kFilesOpen = 1;
inline constexpr int kFilesSkip = 2;
inline constexpr int kFilesLow = 3;
inline constexpr int kFilesNormal = 4;
inline constexpr int kFilesHigh = 5;

// True for a file that runs something when the desktop opens it: the kinds that execute on
// Windows (through wine) and on Linux, and any file with an execute bit. `path`: the full
// path on disk (for the bit); the extension is read case-insensitively.
bool FileRunsWhenOpened(const std::string& path);

class FilesPane final : public DetailPane {
    Q_OBJECT

  public:
    // Opens a full path with the desktop's default action; false when it failed.
    using Opener = std::function<bool(const std::string& path)>;
    // Asks the question before opening a file that runs; true to go on.
    using Question = std::function<bool()>;
    // Tells that some file could not be opened.
    using Notice = std::function<void()>;

    FilesPane(Engine& engine, QWidget* parent = nullptr);

    void Show(uint64_t serial) override;
    void SaveLayout() const override;

    void RunCommand(int command);
    QMenu* CreateContextMenu(QWidget* parent);

    void SetOpener(Opener opener) { open_ = std::move(opener); }
    void SetQuestion(Question question) { ask_ = std::move(question); }
    void SetNotice(Notice notice) { notice_ = std::move(notice); }

    PaneList& list() const { return *list_; }
    const std::vector<TorrentFileRow>& rows() const { return rows_; }

  private:
    void Refill();
    QString Cell(int row, int column) const;
    int Compare(int a, int b, int column) const;
    void PaintPieces(QPainter& painter, const QRect& rect, int row) const;

    Engine& engine_;
    PaneList* list_;
    uint64_t serial_ = 0;
    std::vector<TorrentFileRow> rows_;
    Opener open_;
    Question ask_;
    Notice notice_;
};

}  // namespace kv
