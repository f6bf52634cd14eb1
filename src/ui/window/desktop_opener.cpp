/*
 * Opens web addresses and local folders through an xdg-open found on the search path when the
 * object is built, or through QDesktopServices when none was found. A failure shows a warning
 * prompt with a text that names the target and, for folders, says whether the folder is missing.
 * Every request emits finished once it is done, including when it fails, whether that happens at
 * once or when the launched process ends.
 */
#include "ui/window/desktop_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "os/file.h"
#include "util/front_end.h"
#include "util/str_format.h"

namespace kv {
namespace {

// Shows the text as a warning and ignores the user's answer.
void Tell(const std::string& text) {
    Prompt prompt;
    prompt.text = text;
    prompt.icon = PromptIcon::kWarning;
    (void)AskUser(prompt);
}

}  // namespace

std::string BrowserMissingText(const std::string& url) {
    // The blank line between the \r\n pairs separates the address from the advice.
    return StrFormatDup(
        "Kavolin could not open %s\r\n\r\nNo web browser is set up on this system. Install one, "
        "or choose the default web browser in the desktop's settings, then try again.",
        url.c_str());
}

std::string FolderOpenFailedText(const std::string& folder) {
    // A missing folder gets its own text; otherwise the failure is blamed on the file manager.
    if (!PathExists(folder)) {
        return StrFormatDup("Kavolin could not open the folder %s\r\n\r\nIt does not exist.",
                            folder.c_str());
    }
    return StrFormatDup(
        "Kavolin could not open the folder %s\r\n\r\nNo file manager is set up on this system. "
        "Install one, or choose the default file manager in the desktop's settings, then try "
        "again.",
        folder.c_str());
}

DesktopOpener::DesktopOpener(QObject* parent)
    : QObject(parent), launcher_(QStandardPaths::findExecutable(QStringLiteral("xdg-open"))) {}

void DesktopOpener::OpenWeb(const std::string& url) {
    Launch(QString::fromUtf8(url), BrowserMissingText(url));
}

void DesktopOpener::OpenFolder(const std::string& folder) {
    // The folder is passed to the launcher as a file: URL.
    const QString target = QUrl::fromLocalFile(QString::fromUtf8(folder)).toString();
    // A missing folder is reported before anything starts, and finished still fires so callers
    // stop waiting.
    if (!PathExists(folder)) {
        Tell(FolderOpenFailedText(folder));
        emit finished();
        return;
    }
    Launch(target, FolderOpenFailedText(folder));
}

void DesktopOpener::Launch(const QString& target, std::string failure_text) {
    if (launcher_.isEmpty()) {
        // openUrl returns false when no handler accepted the URL.
        if (!QDesktopServices::openUrl(QUrl(target))) Tell(failure_text);
        emit finished();
        return;
    }
    // The process is a child of this object and is freed with deleteLater in whichever handler
    // runs.
    auto* process = new QProcess(this);
    process->setProgram(launcher_);
    process->setArguments({target});
    // The child's input and output go to the null device, so it reads and writes nothing.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this,
            [this, process, failure_text](QProcess::ProcessError error) {
                // Only a failed start is handled here; after any other error QProcess still emits
                // finished, which the handler below takes.
                if (error != QProcess::FailedToStart) return;
                Tell(failure_text);
                process->deleteLater();
                emit finished();
            });
    connect(process, &QProcess::finished, this,
            [this, process, failure_text](int code, QProcess::ExitStatus status) {
                // A crash or a nonzero exit code counts as a failure to open.
                if (status != QProcess::NormalExit || code != 0) Tell(failure_text);
                process->deleteLater();
                emit finished();
            });
    // start returns at once; finished fires later from one of the handlers.
    process->start();
}

}  // namespace kv
