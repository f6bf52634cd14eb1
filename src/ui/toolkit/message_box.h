// The standard message box: every question and message of the desktop program. The text is
// formatted with StrFormat into at most 2000 characters, the box is captioned "Kavolin" and
// owned by the main window (SetMessageBoxOwner), and the answer is the button pressed.
//
// InstallQtFrontEnd() makes it the answer to core code's questions (util/front_end.h): a
// question asked on another thread is carried to the UI thread and its caller waits for the
// answer there; a notice is shown without waiting.
#pragma once

#include <QWidget>
#include <string>

#include "util/front_end.h"

namespace kv {

inline constexpr size_t kMessageBoxTextLimit = 2000;  // with the terminating NUL

void SetMessageBoxOwner(QWidget* owner);

// UI thread. `text` is cut to the box's limit.
PromptAnswer StdMessageBox(PromptButtons buttons, PromptIcon icon, const std::string& text);
// The same with a StrFormat format and its arguments.
PromptAnswer StdMessageBoxF(PromptButtons buttons, PromptIcon icon, const char* format, ...);

// Installs the prompt and notice handlers. The QApplication must exist.
void InstallQtFrontEnd();

// Turns the "\r\n" line ends that texts carry into the single "\n" Qt shows as one break.
QString DisplayText(const std::string& text);

}  // namespace kv
