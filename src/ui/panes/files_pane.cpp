/*
 * Shows the files of one torrent in a sortable list and acts on the selected ones. Show records
 * the torrent's serial, and Refill copies its file rows under EngineLock into rows_. The PaneList
 * then reads counts, cells, sort order and piece bars from that copy through callbacks. The
 * context menu either sets file priorities in the engine and refills, or opens files through the
 * desktop, asking once before any file that may run code.
 */
#include "ui/panes/files_pane.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "engine/engine.h"
#include "engine/torrent.h"
#include "engine/torrent_list.h"
#include "os/engine_lock.h"
#include "platform/string_table.h"
#include "settings/settings.h"
#include "ui/panes/pane_list.h"
#include "ui/panes/pane_text.h"
#include "ui/toolkit/bar_bitmap.h"
#include "ui/toolkit/message_box.h"

namespace kv {
namespace {

// One entry per list column, kFilesColumnCount in all. The table is handed to PaneList together
// with the saved layout setting.
constexpr ListColumnDef kFilesColumns[kFilesColumnCount] = {
    {144, 300, false}, {149, 60, false},  {141, 60, false}, {146, 60, false}, {142, 65, true},
    {145, 65, false},  {147, 120, false}, {148, 60, false}, {143, 40, true},
};

constexpr int kStrRunsQuestion = 157;
constexpr int kStrOpenFailed = 158;
constexpr int kStrFirstPriority = 153;  // skip, low, normal, high
constexpr int kStrRead = 151;
constexpr int kStrWrite = 152;

struct MenuEntry {
    int text;  // 0: separator
    int command;
};
// Menu order: Open, a separator, High, Normal and Low, a separator, then Skip. Each action keeps
// its command in its data.
constexpr MenuEntry kFilesMenu[] = {
    {261, kFilesOpen}, {0, 0}, {258, kFilesHigh}, {260, kFilesNormal},
    {259, kFilesLow},  {0, 0}, {257, kFilesSkip},
};

// The kinds that run code when opened: what Windows runs (wine opens them here) and the
// Linux launchers, scripts and executables.
constexpr std::array<std::string_view, 22> kRunningKinds = {
    "exe", "vbs", "com", "pif",     "doc", "msi", "bat", "cmd",      "vbe", "js", "jse",
    "wsf", "wsh", "scr", "desktop", "sh",  "run", "bin", "appimage", "jar", "py", "pl",
};

// Orders larger values first: Larger(5, 3) is -1 and Larger(3, 5) is 1.
template <typename T>
int Larger(T a, T b) {
    return a > b ? -1 : a < b ? 1 : 0;
}

}  // namespace

// The extension is checked first, case-insensitively: "SETUP.EXE" matches exe, while in
// "/a.b/file" the dot belongs to a folder and is ignored. Failing that, the file must be a regular
// file with at least one execute bit set. A failed stat gives false.
bool FileRunsWhenOpened(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::string extension = path.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (std::find(kRunningKinds.begin(), kRunningKinds.end(), extension) != kRunningKinds.end())
            return true;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

FilesPane::FilesPane(Engine& engine, QWidget* parent) : DetailPane(parent), engine_(engine) {
    PaneListSource source;
    // Each callback reads rows_, the copy made by Refill, so the list never touches the engine.
    source.count = [this] { return static_cast<int>(rows_.size()); };
    source.cell = [this](int row, int column) { return Cell(row, column); };
    source.compare = [this](int a, int b, int column) { return Compare(a, b, column); };
    // The identity is the file's index in the torrent, not its position in the list.
    source.identity = [this](int row) { return uint64_t{rows_[static_cast<size_t>(row)].index}; };
    // Only the pieces column is painted, by PaintPieces. All other columns show Cell's text.
    source.painted = [](int column) { return column == kFilesPieces; };
    source.paint = [this](QPainter& painter, const QRect& rect, int row, int) {
        PaintPieces(painter, rect, row);
    };
    list_ = new PaneList(kFilesColumns, std::move(source), &g_settings.lv_files, this);
    list_->setObjectName(QStringLiteral("lv_files"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    connect(list_, &PaneList::contextMenuAt, this, [this](const QPoint& at) {
        // Without a torrent there is nothing to act on, so no menu appears.
        if (serial_ == 0) return;
        QMenu* menu = CreateContextMenu(this);
        menu->exec(at);
        // exec blocks until the menu closes, so the menu can be deleted right after.
        delete menu;
    });
    open_ = [](const std::string& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    // Cancel is the default button, so pressing Enter does not open the file.
    ask_ = [this] {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Kavolin"),
                        DisplayText(Str(kStrRunsQuestion)), QMessageBox::Ok | QMessageBox::Cancel,
                        this);
        box.setDefaultButton(QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok;
    };
    notice_ = [] {
        StdMessageBox(PromptButtons::kOk, PromptIcon::kWarning,
                      PaneStr(kStrOpenFailed).toStdString());
    };
}

void FilesPane::SaveLayout() const {
    list_->SaveLayout();
}

void FilesPane::Show(uint64_t serial) {
    serial_ = serial;
    Refill();
}

void FilesPane::Refill() {
    {
        std::lock_guard lock(EngineLock);
        // A serial of 0 means no torrent. A serial whose torrent has been removed empties the list
        // in the same way.
        const Torrent* t = serial_ == 0 ? nullptr : TorrentFindBySerial(engine_, serial_);
        if (t == nullptr) {
            rows_.clear();
        } else {
            // Passes whether the pieces column is shown, so piece maps are filled only when
            // needed.
            TorrentFileRowsFill(*t, list_->ColumnShown(kFilesPieces), rows_);
        }
    }
    // The list updates from rows_ after the lock is released.
    list_->Update();
}

QString FilesPane::Cell(int row, int column) const {
    const TorrentFileRow& r = rows_[static_cast<size_t>(row)];
    switch (column) {
        case kFilesName:
            return QString::fromUtf8(r.path.c_str());
        case kFilesSize:
            return PaneSize(r.size, false);
        case kFilesDone:
            return PaneSize(r.done, false);
        case kFilesPercent:
            return PanePermille(r.permille, true);
        case kFilesFirstPiece:
            return QString::number(r.first_piece);
        case kFilesPieceCount:
            return QString::number(r.piece_count);
        case kFilesPriority:
            // Priorities above 3 show the string for 3: a priority of 5 shows kStrFirstPriority +
            // 3.
            return PaneStr(kStrFirstPriority + std::min<int>(r.priority, 3));
        case kFilesMode:
            return r.mode == kFileModeWrite  ? PaneStr(kStrWrite)
                   : r.mode == kFileModeRead ? PaneStr(kStrRead)
                                             : QString();
        default:
            return {};
    }
}

int FilesPane::Compare(int a, int b, int column) const {
    const TorrentFileRow& x = rows_[static_cast<size_t>(a)];
    const TorrentFileRow& y = rows_[static_cast<size_t>(b)];
    int result = 0;
    switch (column) {
        case kFilesName:
            result = x.path.compare(y.path);
            break;
        case kFilesSize:
            result = Larger(x.size, y.size);
            break;
        case kFilesDone:
            result = Larger(x.done, y.done);
            break;
        case kFilesPercent:
            result = Larger(x.permille, y.permille);
            break;
        case kFilesFirstPiece:
            result = Larger(x.first_piece, y.first_piece);
            break;
        case kFilesPieceCount:
            result = Larger(x.piece_count, y.piece_count);
            break;
        case kFilesPriority:
            result = Larger(x.priority, y.priority);
            break;
        case kFilesMode:
            result = Larger(x.mode, y.mode);
            break;
        default:
            break;
    }
    // A string comparison can return any magnitude, so results are reduced to -1 or 1. Rows that
    // compare equal fall back to the file index, so the order is always defined.
    if (result != 0) return result < 0 ? -1 : 1;
    return x.index < y.index ? -1 : x.index > y.index ? 1 : 0;
}

void FilesPane::PaintPieces(QPainter& painter, const QRect& rect, int row) const {
    const TorrentFileRow& r = rows_[static_cast<size_t>(row)];
    // Nothing is drawn when there is no piece data or when the cell leaves no room inside its
    // one-pixel edge.
    if (r.pieces.empty() || rect.width() <= 2 || rect.height() <= 2) return;
    // Priority 0 is skip. A skipped file shows its partial pieces in white, the same as missing
    // ones.
    const bool skipped = r.priority == 0;
    const QImage bar =
        BarBitmapBuild(rect.width() - 2, static_cast<int>(r.pieces.size()), [&](int i) {
            const uint8_t state = r.pieces[static_cast<size_t>(i)];
            if (state == kPieceMapHad) return qRgb(96, 96, 255);
            if (state == kPieceMapPartial && !skipped) return qRgb(96, 255, 96);
            return qRgb(255, 255, 255);
        });
    const QRect inner = rect.adjusted(1, 1, -1, -1);
    painter.drawImage(inner, bar);
    // A flat raised edge: light above and left, dark below and right.
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}

// The caller owns the returned menu. Each action calls RunCommand with its entry's command.
QMenu* FilesPane::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    for (const MenuEntry& entry : kFilesMenu) {
        if (entry.text == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(PaneStr(entry.text));
        action->setData(entry.command);
        const int command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    }
    return menu;
}

void FilesPane::RunCommand(int command) {
    const std::vector<int> selected = list_->SelectedRows();
    if (selected.empty() || serial_ == 0) return;
    // The priority commands run from kFilesSkip to kFilesHigh, and the offset from kFilesSkip is
    // the priority passed on: Skip gives 0.
    if (command >= kFilesSkip && command <= kFilesHigh) {
        std::vector<uint32_t> files;
        for (const int row : selected)
            files.push_back(rows_[static_cast<size_t>(row)].index);
        {
            std::lock_guard lock(EngineLock);
            Torrent* t = TorrentFindBySerial(engine_, serial_);
            if (t == nullptr) return;
            TorrentSetFilePriority(engine_, *t, files, static_cast<uint8_t>(command - kFilesSkip));
        }
        // Refill runs after the lock's scope ends, because Refill takes EngineLock itself.
        Refill();
        return;
    }
    if (command != kFilesOpen) return;
    std::vector<std::string> paths;
    {
        std::lock_guard lock(EngineLock);
        const Torrent* t = TorrentFindBySerial(engine_, serial_);
        if (t == nullptr) return;
        // Full paths are resolved under the lock. Opening them waits until the lock is released.
        for (const int row : selected)
            paths.push_back(t->storage->FullPath(rows_[static_cast<size_t>(row)].index));
    }
    bool asked = false;
    bool failed = false;
    for (const std::string& path : paths) {
        // Asks at most once, before the first file that may run code; files before it have already
        // been opened. For a.txt, b.exe, c.sh: a.txt opens, then the question appears. Cancel
        // stops b.exe and c.sh, while OK opens both without asking again.
        if (!asked && FileRunsWhenOpened(path)) {
            if (!ask_ || !ask_()) return;
            asked = true;
        }
        // A missing opener counts as a failure. All failures share one notice after the loop.
        if (!open_ || !open_(path)) failed = true;
    }
    if (failed && notice_) notice_();
}

}  // namespace kv
