// InputBox: a one-line question over the main window. The prompt stands above an edit that
// starts with the initial text; OK returns the text exactly as typed (an empty edit gives an
// empty text), Cancel or the close button nothing.
//
// UI thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace kv {

std::optional<std::string> InputBox(QWidget* owner, const std::string& title,
                                    const std::string& prompt,
                                    const std::optional<std::string>& initial = std::nullopt);

// Tests answer the box themselves: while set, InputBox returns what this returns for the
// box's title instead of showing a box.
using InputBoxAnswer = std::function<std::optional<std::string>(const std::string& title)>;
void SetInputBoxAnswer(InputBoxAnswer answer);

}  // namespace kv
