// InputBox: the program's one-line question: a modal box with a title, a prompt, an edit
// holding `text`, and OK and Cancel. UI thread.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;

namespace kv {

// True when the user pressed OK; `text` then holds what was typed (UTF-8).
bool InputBox(QWidget* parent, const QString& title, const QString& prompt, std::string& text);

// Tests answer the box themselves: while set, InputBox calls this instead of showing a box.
using InputBoxAnswer = std::function<bool(const QString& title, std::string& text)>;
void SetInputBoxAnswer(InputBoxAnswer answer);

}  // namespace kv
