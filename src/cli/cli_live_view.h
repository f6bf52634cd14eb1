// Where kavolin-cli's status lines go.
//
// On a terminal the lines form a block at the bottom that is redrawn in place, each line cut
// to the terminal's width (read again after every resize); log lines and messages scroll
// above the block. Anywhere else (a pipe, a file) every status is written as plain lines,
// each with a time stamp and without control characters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/cli_status.h"

namespace kv {

class LiveView {
  public:
    // terminal: stdout is a terminal and gets the redrawn block.
    explicit LiveView(bool terminal);

    bool terminal() const { return terminal_; }

    // The terminal's width changed: read it again (the caller learned of it from SIGWINCH).
    void Resized();

    // Writes the log lines (to stderr, above the block) and, when rows are given, the status.
    void Show(const std::vector<std::string>& log_lines, const std::vector<CliStatusRow>* rows);

    // A message to stderr, above the block.
    void Message(const std::string& text);

    // The last status stays on screen; later output goes below it.
    void Leave();

  private:
    void ClearBlock();
    size_t ReadColumns() const;

    bool terminal_;
    size_t columns_ = 80;
    std::vector<size_t> drawn_;  // columns of each line of the block on screen
};

}  // namespace kv
