// "Add Torrent from URL": an http:// address is fetched into a private temporary folder with a
// progress bar and Cancel; a path that exists is taken as it is. The result is the file to add
// and whether it is a temporary download, which the taker removes (RemoveUrlDownload) once it
// is added. A download that does not become the result is removed by the dialog: after a
// failure, on Cancel, on closing and when the dialog goes.
//
// UI thread. The download runs on the network thread; its progress and outcome come back
// through queued calls.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "frontend/url_download.h"

namespace kv {

class NetworkThread;

// The clipboard text when it is an http:// address shorter than 200 characters, else "".
QString UrlFromClipboardText(const QString& text);

class AddUrlDialog : public QDialog {
    Q_OBJECT

  public:
    struct Result {
        std::string path;
        bool temporary = false;
        UrlDownload download;  // the temporary download, for RemoveUrlDownload
    };
    using Warning = std::function<void(const std::string& text)>;

    AddUrlDialog(NetworkThread& net, const std::string& settings_dir, Warning warning,
                 QWidget* parent);
    ~AddUrlDialog() override;

    // OK: fetch, or take a path.
    void Accept();
    // Cancel: stop a running download (the dialog stays), else close.
    void Cancel();

    // The file once the dialog is accepted; taking it hands over its removal.
    std::optional<Result> TakeResult();
    bool downloading() const { return downloading_; }

    QLineEdit* edit() const { return edit_; }
    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

  signals:
    // A download ended: the dialog was accepted (true) or is back to its input (false).
    void downloadEnded(bool ok);

  protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void SetRunning(bool running);
    void Drain();

    Warning warning_;
    std::unique_ptr<UrlDownloads> downloads_;
    QLineEdit* edit_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool downloading_ = false;
    std::optional<Result> result_;
};

}  // namespace kv
