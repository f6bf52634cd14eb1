#include "cli/cli_live_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/cli_peer_view.h"
#include "cli/cli_text_width.h"

namespace kv {

LiveView::LiveView(bool terminal) : terminal_(terminal) {
    if (terminal_) columns_ = ReadColumns();
}

size_t LiveView::ReadColumns() const {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* env = std::getenv("COLUMNS")) {
        const long n = std::strtol(env, nullptr, 10);
        if (n > 0 && n < 10000) return static_cast<size_t>(n);
    }
    return 80;
}

void LiveView::Resized() {
    if (terminal_) columns_ = ReadColumns();
}

void LiveView::ClearBlock() {
    if (drawn_.empty()) return;
    // Rows the block takes now: a terminal that re-wraps its lines on a resize folds each old
    // line over the new width.
    size_t rows = 0;
    for (const size_t columns : drawn_)
        rows += columns <= columns_ ? 1 : (columns + columns_ - 1) / columns_;
    std::string out = "\r\x1b[" + std::to_string(rows) + "F\x1b[J";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
    drawn_.clear();
}

void LiveView::Show(const std::vector<std::string>& log_lines,
                    const std::vector<CliStatusRow>* rows) {
    if (!terminal_) {
        for (const std::string& line : log_lines)
            PrintLine(stderr, "%s", line.c_str());
        if (!rows) return;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const std::string stamp = TimeStampPrefix(local);
        std::string out;
        for (const CliStatusRow& row : *rows) {
            out += TerminalSafe(stamp + FormatStatusLine(row)) + '\n';
            for (const PeerRow& peer : row.peers)
                out += TerminalSafe(stamp + FormatPeerLine(peer)) + '\n';
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    if (!log_lines.empty() || rows) ClearBlock();
    if (!log_lines.empty()) {
        for (const std::string& line : log_lines)
            PrintLine(stderr, "%s", line.c_str());
        std::fflush(stderr);
    }
    if (!rows) return;
    // One column short of the width: a line that fills the last column makes some terminals
    // wrap at once, and the block would no longer be where it was drawn.
    const size_t width = columns_ > 1 ? columns_ - 1 : 1;
    std::string out;
    for (const CliStatusRow& row : *rows) {
        const std::string line = TerminalSafe(FormatStatusLineFit(row, width));
        drawn_.push_back(TextColumns(line));
        out += line + '\n';
        for (const PeerRow& peer : row.peers) {
            const std::string peer_line = CutToColumns(TerminalSafe(FormatPeerLine(peer)), width);
            drawn_.push_back(TextColumns(peer_line));
            out += peer_line + '\n';
        }
    }
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}

void LiveView::Message(const std::string& text) {
    if (!terminal_) {
        PrintLine(stderr, "%s", text.c_str());
        return;
    }
    // The block is drawn again with the next status.
    ClearBlock();
    PrintLine(stderr, "%s", text.c_str());
    std::fflush(stderr);
}

void LiveView::Leave() {
    drawn_.clear();
}

}  // namespace kv
