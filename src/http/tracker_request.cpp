/*
 * Counts each line's bytes first, takes the target from the first line, then treats every later
 * line as a header until the empty one.
 */
#include "http/tracker_request.h"

#include <optional>

#include "http/embedded_tracker.h"

namespace kv {

TrackerRequest::Step TrackerRequest::Line(std::string_view line, size_t taken) {
    bytes_ += taken;
    // Checked before parsing, so an oversized request line is refused even when it is well formed.
    if (bytes_ > kMaxBytes) return Step::kInvalid;
    if (!in_headers_) {
        std::optional<std::string> target = TrackerRequestTarget(line);
        if (!target) return Step::kInvalid;
        target_ = std::move(*target);
        in_headers_ = true;
        return Step::kMore;
    }
    return line.empty() ? Step::kAnswer : Step::kMore;
}

}  // namespace kv
