/*
 * Runs the add-from-URL dialog: OK either starts a torrent download through UrlDownloads, or takes
 * a magnet link or an existing path directly as the result. The download's completion and progress
 * callbacks are queued back onto the application's event loop. A QPointer guards them, so a dialog
 * destroyed in between is never touched. Drain turns finished downloads into the result or a
 * warning, and downloading_ decides whether a late result is kept or removed. TakeResult hands the
 * result, and with it the removal of a temporary file, to the caller.
 */
#include "ui/dialogs/add_url_dialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "os/file.h"
#include "platform/string_table.h"
#include "util/magnet_link.h"
#include "util/str_format.h"

namespace kv {
namespace {

constexpr int kStrNotFound = 1;
constexpr int kStrDownloadError = 2;
constexpr int kStrCaption = 38;
constexpr int kStrOk = 39;
constexpr int kStrCancel = 40;
constexpr int kStrPrompt = 41;
constexpr int kMaxClipboardUrl = 200;

QString Text(int number) {
    return QString::fromUtf8(Str(number));
}

}  // namespace

QString UrlFromClipboardText(const QString& text) {
    // Over-long clipboard text is not offered: at 200 characters or more the field starts empty.
    if (text.size() >= kMaxClipboardUrl) return QString();
    if (!text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
        !text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        return QString();
    }
    return text;
}

AddUrlDialog::AddUrlDialog(NetworkThread& net, const std::string& settings_dir, Warning warning,
                           QWidget* parent)
    : QDialog(parent), warning_(std::move(warning)) {
    setWindowTitle(Text(kStrCaption));
    auto* prompt = new QLabel(Text(kStrPrompt), this);
    edit_ = new QLineEdit(this);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    ok_ = new QPushButton(Text(kStrOk), this);
    cancel_ = new QPushButton(Text(kStrCancel), this);
    ok_->setDefault(true);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(progress_, 1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
    resize(sizeHint().expandedTo(QSize(480, 0)));

    if (const QClipboard* clipboard = QGuiApplication::clipboard())
        edit_->setText(UrlFromClipboardText(clipboard->text()));

    QPointer<AddUrlDialog> self(this);
    // The completion callback only queues a Drain on the UI thread; if the dialog is gone by then
    // the QPointer is null and the call does nothing.
    downloads_ = std::make_unique<UrlDownloads>(net, settings_dir, [self] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->Drain();
            },
            Qt::QueuedConnection);
    });
    downloads_->SetProgress([self](int percent) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, percent] {
                // Progress arriving after Cancel, with downloading_ false, is dropped so the reset
                // bar stays at 0.
                if (!self || !self->downloading_) return;
                self->progress_->setRange(0, 100);
                self->progress_->setValue(percent);
            },
            Qt::QueuedConnection);
    });
    connect(ok_, &QPushButton::clicked, this, [this] { Accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
}

AddUrlDialog::~AddUrlDialog() {
    // UrlDownloads removes what is running or not taken; a result nobody took goes too.
    downloads_.reset();
    // Only a temporary download the caller never took is removed; a taken result leaves result_
    // empty, see TakeResult.
    if (result_ && result_->temporary) RemoveUrlDownload(result_->download);
}

void AddUrlDialog::SetRunning(bool running) {
    downloading_ = running;
    // A moving bar until the client reports a share of the body (it may never: the length
    // can be unknown).
    progress_->setRange(0, running ? 0 : 100);
    // Input and OK are locked while fetching, so Accept cannot start a second download.
    edit_->setEnabled(!running);
    ok_->setEnabled(!running);
}

void AddUrlDialog::Accept() {
    if (downloading_) return;
    const std::string text = edit_->text().toUtf8().toStdString();
    if (IsTorrentUrl(text)) {
        progress_->setValue(0);
        SetRunning(true);
        // The dialog stays open; Drain accepts it or shows a warning when the download ends.
        downloads_->Start(text);
        return;
    }
    // A magnet link is added as it is: the torrent's metadata comes from its peers.
    if (IsMagnetLink(text) || (!text.empty() && PathExists(text))) {
        result_ = Result{text, false, {}};
        accept();
        return;
    }
    // Anything else, including empty input, warns with the text and leaves the dialog open.
    if (warning_) warning_(StrFormatDup(Str(kStrNotFound), text.c_str()));
}

void AddUrlDialog::Drain() {
    for (UrlDownload& download : downloads_->Take()) {
        // A download that finished after Cancel is not wanted, so its file is removed.
        if (!downloading_) {
            RemoveUrlDownload(download);
            continue;
        }
        SetRunning(false);
        if (download.ok) {
            // The download is kept in the result so the taker can remove its temporary file.
            result_ = Result{download.path, true, download};
            emit downloadEnded(true);
            accept();
            return;
        }
        progress_->setValue(0);
        if (warning_) {
            // A reason is wrapped in the download-error format; without one the download's own
            // error text is shown as it is.
            warning_(download.reason.empty()
                         ? download.error
                         : StrFormatDup(Str(kStrDownloadError), download.reason.c_str()));
        }
        emit downloadEnded(false);
    }
}

void AddUrlDialog::Cancel() {
    if (!downloading_) {
        QDialog::reject();
        return;
    }
    downloads_->Cancel();
    SetRunning(false);
    progress_->setValue(0);
}

void AddUrlDialog::reject() {
    // Escape and other rejects go through Cancel, so while downloading they stop the fetch instead
    // of closing.
    Cancel();
}

void AddUrlDialog::closeEvent(QCloseEvent* event) {
    if (downloading_) {
        downloads_->Cancel();
        SetRunning(false);
    }
    QDialog::closeEvent(event);
}

std::optional<AddUrlDialog::Result> AddUrlDialog::TakeResult() {
    std::optional<Result> taken = std::move(result_);
    // A moved-from optional still holds a value; resetting it keeps the destructor from removing a
    // file the caller now owns.
    result_.reset();
    return taken;
}

}  // namespace kv
