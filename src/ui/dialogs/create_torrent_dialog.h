// The "Create new .torrent" dialog: a file or folder, a tracker, a comment, a piece size and
// two switches; "Create and save as..." lists the source, hashes it on the disk thread with a
// progress bar polled every 100 ms, asks where to save the .torrent and, when asked to, seeds
// it at once with the data marked complete.
//
// While hashing, the close button reads "&Cancel" and cancels; closing the window cancels too
// and the window closes by itself once the outstanding reads have come back. Nothing is
// written for a cancelled or failed job. Dropping exactly one file or folder on the idle
// dialog makes it the source.
//
// UI thread. The hashing job's completions run where the disk thread delivers them (the
// network thread, under EngineLock); the timer only reads its atomic counters.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv {

class DiskThread;
class TorrentCreation;

class CreateTorrentDialog : public QDialog {
    Q_OBJECT

  public:
    struct Hooks {
        std::function<void(const std::string& text)> warning;
        std::function<void(const std::string& text)> error;
        // More than 1000 files: true goes on.
        std::function<bool()> ask_many_files;
        std::function<std::optional<std::string>()> choose_file;
        std::function<std::optional<std::string>(const std::string& start)> choose_folder;
        // Where to save the .torrent, offered `suggested` (the name with ".torrent").
        std::function<std::optional<std::string>(const std::string& suggested)> save_as;
        // Adds the written .torrent with its data at `data`, marked complete.
        std::function<void(const std::string& torrent, const std::string& data)> seed;
    };
    // The running program's boxes and file dialogs; `seed` is left to the owner.
    static Hooks DefaultHooks(QWidget* owner);

    CreateTorrentDialog(DiskThread& disk, Hooks hooks, QWidget* parent);
    ~CreateTorrentDialog() override;

    // "Create and save as...".
    void Create();
    bool busy() const { return creation_ != nullptr; }
    int progress() const { return progress_->value(); }

    QLineEdit* source_edit() const { return source_; }
    QLineEdit* tracker_edit() const { return tracker_; }
    QLineEdit* comment_edit() const { return comment_; }
    QComboBox* piece_list() const { return pieces_; }
    QCheckBox* seed_box() const { return seed_; }
    QCheckBox* private_box() const { return private_; }
    QPushButton* create_button() const { return create_; }
    QPushButton* close_button() const { return close_; }

  signals:
    // A job ended: written (true) or not.
    void jobEnded(bool written);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void SetBusy(bool busy);
    void Refuse(const std::string& text, QWidget* focus);
    void Tick();
    bool WriteMetainfo();

    DiskThread& disk_;
    Hooks hooks_;
    QLineEdit* source_ = nullptr;
    QPushButton* add_file_ = nullptr;
    QPushButton* add_folder_ = nullptr;
    QLineEdit* tracker_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QComboBox* pieces_ = nullptr;
    QCheckBox* seed_ = nullptr;
    QCheckBox* private_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* close_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer timer_;
    std::unique_ptr<TorrentCreation> creation_;
    std::string source_path_;
    std::string name_;
};

}  // namespace kv
