// Opening web pages and folders with the desktop's own programs, and saying so when nothing
// can open them.
//
// Both go through xdg-open, which finds the user's browser or file manager and ends with a
// nonzero status when there is none (or it failed). That status comes back later, so the
// message box is shown when the launcher has ended, never while the user waits. Without
// xdg-open, Qt's own search (which looks at $BROWSER) is the last try. The address is one
// argument of the launcher, never a shell's text.
//
// UI thread. The launcher outlives the program when the browser keeps it running: the
// program ends with _exit, which leaves it alone.
#pragma once

#include <QObject>
#include <QString>
#include <string>

namespace kv {

// The message shown when `url` (a web address) or `folder` could not be opened.
std::string BrowserMissingText(const std::string& url);
std::string FolderOpenFailedText(const std::string& folder);

class DesktopOpener : public QObject {
    Q_OBJECT

  public:
    explicit DesktopOpener(QObject* parent = nullptr);

    void OpenWeb(const std::string& url);
    void OpenFolder(const std::string& folder);

    // The launcher to run instead of xdg-open (tests; empty: Qt's own search only).
    void SetLauncher(const QString& program) { launcher_ = program; }

  signals:
    // A launcher ended, with or without a message (tests wait on it).
    void finished();

  private:
    void Launch(const QString& target, std::string failure_text);

    QString launcher_;
};

}  // namespace kv
