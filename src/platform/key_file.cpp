/*
 * Parses key-file text into Line records that keep byte offsets into the original text. KeyFileGet
 * uses them to look values up, and KeyFileSet rebuilds the text by copying every untouched line
 * byte for byte. SplitLines classifies each line once as group header, entry or other, and both
 * public functions track the current group by the most recent header. KeyFileSet makes two passes:
 * the first finds whether the key exists and where a new entry would go, the second writes the
 * output.
 */
#include "platform/key_file.h"

#include <vector>

namespace kv {
namespace {

enum class LineKind { kOther, kGroup, kEntry };

// The offsets point into the text given to SplitLines, and name and value are views into it, so a
// Line must not outlive that text.
struct Line {
    size_t begin = 0;
    size_t end = 0;     // before the line end
    size_t next = 0;    // after the '\n' (or the end of the text)
    bool crlf = false;  // the line ended with CR LF
    LineKind kind = LineKind::kOther;
    std::string_view name;   // the group's name, or the entry's key
    std::string_view value;  // the entry's raw value
};

std::string_view TrimLeft(std::string_view s) {
    const size_t start = s.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view TrimRight(std::string_view s) {
    const size_t end = s.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1);
}

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        const size_t newline = text.find('\n', pos);
        line.end = newline == std::string_view::npos ? text.size() : newline;
        line.next = newline == std::string_view::npos ? text.size() : newline + 1;
        // A CR before the newline is left out of the line's content. crlf is set only when a '\n'
        // follows, so a last line ending in a bare CR loses the CR but is not treated as CR LF.
        if (line.end > line.begin && text[line.end - 1] == '\r') {
            line.crlf = newline != std::string_view::npos;
            --line.end;
        }
        pos = line.next;

        const std::string_view body = TrimLeft(text.substr(line.begin, line.end - line.begin));
        // Leading blanks are ignored when classifying, so an indented '#' is still a comment and "
        // [G]" is still a header.
        if (body.empty() || body[0] == '#') {
            // comment or blank
        } else if (body[0] == '[') {
            // Text after ']' is ignored. A '[' with no ']' makes an ordinary line, neither a
            // header nor an entry.
            const size_t close = body.find(']');
            if (close != std::string_view::npos) {
                line.kind = LineKind::kGroup;
                line.name = body.substr(1, close - 1);
            }
        } else if (const size_t equals = body.find('='); equals != std::string_view::npos) {
            line.kind = LineKind::kEntry;
            line.name = TrimRight(body.substr(0, equals));
            line.value = TrimLeft(body.substr(equals + 1));
        }
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::optional<std::string> KeyFileGet(std::string_view text, std::string_view group,
                                      std::string_view key) {
    std::optional<std::string> found;
    bool in_group = false;
    for (const Line& line : SplitLines(text)) {
        if (line.kind == LineKind::kGroup) {
            // A later header of another group ends the match, and a repeated header of the same
            // group resumes it.
            in_group = line.name == group;
        } else if (in_group && line.kind == LineKind::kEntry && line.name == key) {
            // Overwritten on each match, so the last occurrence wins.
            found = std::string(line.value);
        }
    }
    return found;
}

std::string KeyFileSet(std::string_view text, std::string_view group, std::string_view key,
                       std::string_view value) {
    const std::string entry = std::string(key) + "=" + std::string(value);
    const std::vector<Line> lines = SplitLines(text);

    // Where the entry goes when the group has no such key yet: after the last entry of the
    // group's first occurrence, or after its header.
    bool has_key = false;
    std::optional<size_t> insert_after;
    bool in_group = false;
    bool in_first_occurrence = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::kGroup) {
            in_group = line.name == group;
            // insert_after is set only at the first matching header, so later occurrences of the
            // group do not move it.
            in_first_occurrence = in_group && !insert_after;
            if (in_first_occurrence) insert_after = i;
        } else if (in_group && line.kind == LineKind::kEntry) {
            if (line.name == key) has_key = true;
            if (in_first_occurrence) insert_after = i;
        }
    }

    std::string out;
    // Room for the text plus one new entry, and possibly a new header with its line ends.
    out.reserve(text.size() + entry.size() + group.size() + 8);
    in_group = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::kGroup) in_group = line.name == group;
        // An existing entry is rewritten where it stands, keeping the line's own end (LF, CR LF or
        // none).
        if (in_group && line.kind == LineKind::kEntry && line.name == key) {
            out += entry;
            out += text.substr(line.end, line.next - line.end);  // the line's own end
            continue;
        }
        out += text.substr(line.begin, line.next - line.begin);
        if (!has_key && insert_after == i) {
            // When the insertion point is an unended last line, a newline comes first so that the
            // new entry starts a line of its own.
            if (line.next == text.size() && text.back() != '\n') out += '\n';  // unended last line
            out += entry;
            // The new line copies the line end of the line it follows, so a CR LF file stays CR
            // LF.
            out += line.crlf ? "\r\n" : "\n";
        }
    }
    // A missing group is appended, with a blank line before it when the last line has content.
    // Example: "[A]\nx=1" becomes "[A]\nx=1\n\n[G]\nk=v\n", and an empty text becomes
    // "[G]\nk=v\n".
    if (!insert_after) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        if (!lines.empty() && lines.back().end > lines.back().begin) out += '\n';
        out += '[';
        out += group;
        out += "]\n";
        out += entry;
        out += '\n';
    }
    return out;
}

}  // namespace kv
