/*
 * Drives the torrent-creation dialog. Create validates the source path and tracker and lists the
 * source, asking through a hook when there are many files. It then starts a TorrentCreation on the
 * disk thread under EngineLock, plus a 100 ms timer. Tick polls the job's progress and cancel
 * code; once the job is done it writes the .torrent through WriteMetainfo only if nothing
 * cancelled it, then drops the job and re-enables the form. All user interaction goes through
 * Hooks. While a job exists, closing, Escape and the close button cancel it instead of closing.
 */
#include "ui/dialogs/create_torrent_dialog.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <mutex>

#include "bencode/bvalue.h"
#include "engine/creation_source.h"
#include "engine/torrent_creator.h"
#include "os/engine_lock.h"
#include "os/error_code.h"
#include "platform/string_table.h"
#include "ui/toolkit/file_dialogs.h"
#include "ui/toolkit/message_box.h"
#include "util/str_format.h"
#include "util/unix_time.h"

namespace kv {
namespace {

constexpr int kStrPieceSizes = 5;
constexpr int kStrCancel = 6;
constexpr int kStrClose = 8;
constexpr int kStrOneDrop = 11;
constexpr int kStrAllFiles = 16;
constexpr int kStrTorrentFiles = 17;
constexpr int kStrSaveTitle = 20;
constexpr int kStrSelectFile = 21;
constexpr int kStrSelectFolder = 22;
constexpr int kStrCaption = 26;
constexpr int kTickMs = 100;

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// Message hooks show modal boxes; choose_file returns the first chosen file, or nothing when none
// is chosen, and the pickers are parented to `owner`.
CreateTorrentDialog::Hooks CreateTorrentDialog::DefaultHooks(QWidget* owner) {
    Hooks hooks;
    hooks.warning = [](const std::string& text) {
        StdMessageBox(PromptButtons::kOk, PromptIcon::kWarning, text);
    };
    hooks.error = [](const std::string& text) {
        StdMessageBox(PromptButtons::kOk, PromptIcon::kError, text);
    };
    hooks.ask_many_files = [] {
        // Only an OK answer lets a large source go ahead; any other answer refuses it.
        return StdMessageBox(PromptButtons::kOkCancel, PromptIcon::kWarning,
                             kCreationManyFilesQuestion) == PromptAnswer::kOk;
    };
    hooks.choose_file = [owner]() -> std::optional<std::string> {
        const std::vector<std::string> files = FileDialogOpen(
            owner, Str(kStrSelectFile), StrItems(kStrAllFiles), std::string(), false);
        if (files.empty()) return std::nullopt;
        return files.front();
    };
    hooks.choose_folder = [owner](const std::string& start) {
        return FolderChooser(owner, Str(kStrSelectFolder), start);
    };
    hooks.save_as = [owner](const std::string& suggested) {
        return FileDialogSave(owner, Str(kStrSaveTitle), StrItems(kStrTorrentFiles), suggested);
    };
    return hooks;
}

CreateTorrentDialog::CreateTorrentDialog(DiskThread& disk, Hooks hooks, QWidget* parent)
    : QDialog(parent), disk_(disk), hooks_(std::move(hooks)) {
    setWindowTitle(Text(kStrCaption));
    setAcceptDrops(true);

    auto* source_group = new QGroupBox(Text(27).trimmed(), this);
    source_ = new QLineEdit(source_group);
    add_file_ = new QPushButton(Text(28), source_group);
    add_folder_ = new QPushButton(Text(29), source_group);
    auto* source_line = new QHBoxLayout(source_group);
    source_line->addWidget(source_, 1);
    source_line->addWidget(add_file_);
    source_line->addWidget(add_folder_);

    auto* properties = new QGroupBox(Text(30).trimmed(), this);
    tracker_ = new QLineEdit(properties);
    comment_ = new QLineEdit(properties);
    pieces_ = new QComboBox(properties);
    // The piece-size choices come from the string table; index 0 is selected, and Create passes
    // the index to CreationPieceSize.
    for (const std::string_view item : StrItems(kStrPieceSizes))
        pieces_->addItem(QString::fromUtf8(item.data(), static_cast<int>(item.size())));
    pieces_->setCurrentIndex(0);
    auto* form = new QFormLayout(properties);
    form->addRow(Text(31), tracker_);
    form->addRow(Text(32), comment_);
    form->addRow(Text(33), pieces_);

    auto* other = new QGroupBox(Text(35).trimmed(), this);
    seed_ = new QCheckBox(Text(36), other);
    private_ = new QCheckBox(Text(37), other);
    auto* other_line = new QHBoxLayout(other);
    other_line->addWidget(seed_);
    other_line->addWidget(private_);
    other_line->addStretch(1);

    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    create_ = new QPushButton(Text(34), this);
    close_ = new QPushButton(Text(kStrClose), this);
    create_->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(progress_, 1);
    buttons->addWidget(create_);
    buttons->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(source_group);
    layout->addWidget(properties);
    layout->addWidget(other);
    layout->addLayout(buttons);
    resize(sizeHint().expandedTo(QSize(520, 0)));

    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    connect(create_, &QPushButton::clicked, this, [this] { Create(); });
    // One button for two jobs: while hashing it cancels, and the job then ends on a later Tick;
    // otherwise it closes the dialog.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (creation_) {
            creation_->Cancel(kCreationCancelled);
        } else {
            QDialog::reject();
        }
    });
    connect(add_file_, &QPushButton::clicked, this, [this] {
        if (!hooks_.choose_file) return;
        if (const std::optional<std::string> file = hooks_.choose_file())
            source_->setText(QString::fromUtf8(*file));
    });
    connect(add_folder_, &QPushButton::clicked, this, [this] {
        if (!hooks_.choose_folder) return;
        // The folder picker starts at whatever is typed in the source field.
        if (const std::optional<std::string> folder = hooks_.choose_folder(Utf8(source_->text())))
            source_->setText(QString::fromUtf8(*folder));
    });
}

CreateTorrentDialog::~CreateTorrentDialog() {
    // The job must outlive its reads: the disk thread and the network thread still hold it.
    if (creation_) {
        creation_->Cancel(kCreationWindowClosed);
        // Waits at most 600 × 10 ms = 6 s for the reads in flight to come back after the cancel.
        for (int i = 0; i < 600 && !creation_->done(); ++i)
            QThread::msleep(10);
        if (!creation_->done()) (void)creation_.release();  // leaked rather than freed in use
    }
}

void CreateTorrentDialog::SetBusy(bool busy) {
    // The seed and private boxes stay enabled; WriteMetainfo reads them only once the job has
    // finished.
    for (QWidget* control : std::initializer_list<QWidget*>{
             create_, source_, add_file_, add_folder_, tracker_, comment_, pieces_})
        control->setEnabled(!busy);
    // The close button doubles as Cancel while busy.
    close_->setText(Text(busy ? kStrCancel : kStrClose));
}

void CreateTorrentDialog::Refuse(const std::string& text, QWidget* focus) {
    SetBusy(false);
    // An empty text re-enables the form without a box; Create passes one for source statuses other
    // than kRefused.
    if (!text.empty() && hooks_.warning) hooks_.warning(text);
    focus->setFocus(Qt::OtherFocusReason);
}

void CreateTorrentDialog::Create() {
    // A second Create while a job exists is ignored.
    if (creation_) return;
    // The form is disabled before the checks, and each Refuse path turns it back on.
    SetBusy(true);
    progress_->setValue(0);
    source_path_ = Utf8(source_->text());
    // Checks run in the order path, tracker, listing; the first failure gets the warning and the
    // focus.
    if (const std::string text = CheckCreationPath(source_path_); !text.empty()) {
        Refuse(text, source_);
        return;
    }
    if (const std::string text = CheckCreationTracker(Utf8(tracker_->text())); !text.empty()) {
        Refuse(text, tracker_);
        return;
    }
    // Without an ask_many_files hook the callback answers false.
    const CreationSource source = ListCreationSource(
        source_path_, [this] { return hooks_.ask_many_files && hooks_.ask_many_files(); });
    if (source.status != CreationSourceStatus::kOk) {
        Refuse(source.status == CreationSourceStatus::kRefused ? source.message : std::string(),
               source_);
        return;
    }
    // A torrent without part of the source would leave downloaders short: name what is missing.
    if (!source.left_out.empty()) {
        std::string text;
        // Each entry left out becomes one line "path: error text", so two unreadable files give
        // two lines.
        for (const CreationLeftOut& left : source.left_out)
            text += left.path + ": " + ErrorText(left.error) + "\n";
        Refuse(text, source_);
        return;
    }
    // Kept for the suggested save name: a source named "data" offers "data.torrent".
    name_ = source.layout.name;
    // A negative current index, meaning no selection, is clamped to 0 before it picks the piece
    // size.
    creation_ = std::make_unique<TorrentCreation>(
        source, CreationPieceSize(static_cast<uint32_t>(std::max(0, pieces_->currentIndex())),
                                  source.total_size));
    {
        // The job's completions run on the network thread under EngineLock, so it is started under
        // the same lock.
        std::lock_guard lock(EngineLock);
        creation_->Start(disk_);
    }
    timer_.start();
}

void CreateTorrentDialog::Tick() {
    if (!creation_) {
        timer_.stop();
        return;
    }
    const int32_t code = creation_->cancel_code();
    // Once cancelled, the bar stays where it was instead of following the job.
    if (code == 0) progress_->setValue(static_cast<int>(creation_->Percent()));
    // A cancelled job still runs until its outstanding reads return; only done() ends the polling.
    if (!creation_->done()) return;
    timer_.stop();
    bool written = false;
    if (code == 0) {
        written = WriteMetainfo();
    } else if (code != kCreationCancelled && code != kCreationWindowClosed && hooks_.warning) {
        hooks_.warning(Str(15));
    }
    creation_.reset();
    SetBusy(false);
    emit jobEnded(written);
    // closeEvent ignored the close while hashing; the dialog closes itself here now that the job
    // is gone.
    if (code == kCreationWindowClosed) QDialog::reject();
}

bool CreateTorrentDialog::WriteMetainfo() {
    CreationMetainfoInput input;
    // The tracker field gives the single tracker entry.
    input.trackers = {Utf8(tracker_->text())};
    input.comment = Utf8(comment_->text());
    input.private_torrent = private_->isChecked();
    input.creation_date = UnixTimeNow();
    const BValue metainfo = BuildCreatedMetainfo(*creation_, input);
    // The metainfo is built first; without a save hook, or when the save dialog is cancelled,
    // nothing is written and the job counts as not written.
    if (!hooks_.save_as) return false;
    const std::optional<std::string> path = hooks_.save_as(name_ + ".torrent");
    if (!path) return false;
    const std::string failure = SaveCreatedTorrent(metainfo, *path);
    if (!failure.empty() && hooks_.error) hooks_.error(failure);
    if (seed_->isChecked() && hooks_.seed) hooks_.seed(*path, source_path_);
    return failure.empty();
}

void CreateTorrentDialog::closeEvent(QCloseEvent* event) {
    if (!creation_) {
        QDialog::closeEvent(event);
        return;
    }
    // Closes by itself once the outstanding reads are back.
    creation_->Cancel(kCreationWindowClosed);
    // Ignoring keeps the window open until Tick sees the job done and rejects with the
    // window-closed code.
    event->ignore();
}

void CreateTorrentDialog::reject() {
    // Escape while hashing cancels like the button.
    if (creation_) {
        creation_->Cancel(kCreationCancelled);
        return;
    }
    QDialog::reject();
}

void CreateTorrentDialog::dragEnterEvent(QDragEnterEvent* event) {
    // Drags are accepted only while idle and only when they carry URLs; the count and locality are
    // checked on drop.
    if (!creation_ && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CreateTorrentDialog::dropEvent(QDropEvent* event) {
    if (creation_) return;
    const QList<QUrl> urls = event->mimeData()->urls();
    // Several items, or a URL that is not a local file, get the one-drop warning and change
    // nothing.
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        if (hooks_.warning) hooks_.warning(Str(kStrOneDrop));
        return;
    }
    source_->setText(urls.front().toLocalFile());
    source_->setFocus(Qt::OtherFocusReason);
    event->acceptProposedAction();
}

}  // namespace kv
