/*
 * Maps the toolkit-free prompt types onto QMessageBox, shows the box, and installs the handlers
 * through which core code asks questions and posts notices. The owner is held in a QPointer, so a
 * destroyed main window leaves it null rather than dangling, and each box checks that the owner is
 * visible before parenting to it. StdMessageBox is the single path for questions; notices build
 * their own non-modal box.
 */
#include "ui/toolkit/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <cstdarg>

#include "util/str_format.h"

namespace kv {
namespace {

QPointer<QWidget>& Owner() {
    static QPointer<QWidget> owner;
    return owner;
}

QMessageBox::Icon QtIcon(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::kInformation:
            return QMessageBox::Information;
        case PromptIcon::kQuestion:
            return QMessageBox::Question;
        case PromptIcon::kWarning:
            return QMessageBox::Warning;
        case PromptIcon::kError:
            return QMessageBox::Critical;
    }
    // Reached only for a value outside the enumerators; such a box shows no icon.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons QtButtons(PromptButtons buttons) {
    switch (buttons) {
        case PromptButtons::kOk:
            return QMessageBox::Ok;
        case PromptButtons::kOkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case PromptButtons::kYesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case PromptButtons::kYesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case PromptButtons::kRetryCancel:
            return QMessageBox::Retry | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

PromptAnswer AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Ok:
            return PromptAnswer::kOk;
        case QMessageBox::Yes:
            return PromptAnswer::kYes;
        case QMessageBox::No:
            return PromptAnswer::kNo;
        case QMessageBox::Retry:
            return PromptAnswer::kRetry;
        default:
            // Any other returned button, Cancel included, counts as kCancel.
            return PromptAnswer::kCancel;
    }
}

std::string CutToLimit(const std::string& text) {
    // Text of 2000 bytes or more is cut to 1999 bytes, matching a limit that counts the NUL of the
    // formatted buffer.
    if (text.size() < kMessageBoxTextLimit) return text;
    return text.substr(0, kMessageBoxTextLimit - 1);
}

bool OnUiThread() {
    return QThread::currentThread() == qApp->thread();
}

}  // namespace

QString DisplayText(const std::string& text) {
    QString out = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}

void SetMessageBoxOwner(QWidget* owner) {
    Owner() = owner;
}

PromptAnswer StdMessageBox(PromptButtons buttons, PromptIcon icon, const std::string& text) {
    // A hidden owner (the window in the tray) would hide the box with it.
    QWidget* owner = Owner() && Owner()->isVisible() ? Owner().data() : nullptr;
    QMessageBox box(QtIcon(icon), QStringLiteral("Kavolin"), DisplayText(CutToLimit(text)),
                    QtButtons(buttons), owner);
    return AnswerOf(box.exec());
}

PromptAnswer StdMessageBoxF(PromptButtons buttons, PromptIcon icon, const char* format, ...) {
    char text[kMessageBoxTextLimit];
    va_list args;
    va_start(args, format);
    StrFormatV(text, sizeof text, format, args);
    va_end(args);
    return StdMessageBox(buttons, icon, text);
}

void InstallQtFrontEnd() {
    SetPromptHandler([](const Prompt& prompt) {
        // The thread check must come first: a blocking queued call made from the UI thread itself
        // would wait on its own event loop forever.
        if (OnUiThread()) return StdMessageBox(prompt.buttons, prompt.icon, prompt.text);
        // answer starts as the prompt's default and the lambda overwrites it; capturing by
        // reference holds because BlockingQueuedConnection keeps this thread waiting until the
        // lambda has run on the UI thread.
        PromptAnswer answer = prompt.default_answer;
        QMetaObject::invokeMethod(
            qApp, [&] { answer = StdMessageBox(prompt.buttons, prompt.icon, prompt.text); },
            Qt::BlockingQueuedConnection);
        return answer;
    });
    SetNoticeHandler([](std::string_view text) {
        // The view is copied because the queued lambda runs later, when the caller's text may be
        // gone.
        const std::string copy(text);
        QMetaObject::invokeMethod(
            qApp,
            [copy] {
                QWidget* owner = Owner() && Owner()->isVisible() ? Owner().data() : nullptr;
                auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Kavolin"),
                                            DisplayText(CutToLimit(copy)), QMessageBox::Ok, owner);
                box->setAttribute(Qt::WA_DeleteOnClose);
                // open() shows the box without blocking and WA_DeleteOnClose frees it when
                // dismissed, so several notices can be open at once.
                box->open();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace kv
