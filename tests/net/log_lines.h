// Looking through the program's log store from the network tests.
#pragma once

#include <string>
#include <string_view>

#include "util/log_store.h"

namespace kv::test {

// How many lines of the log store end with `text` (lines carry a time prefix).
inline int LogLinesEndingWith(std::string_view text) {
    int n = 0;
    LogStore& store = GlobalLogStore();
    for (int i = 0; i < store.count(); ++i) {
        std::string line = store.LineText(i);
        if (line.size() >= text.size() &&
            line.compare(line.size() - text.size(), text.size(), text) == 0) {
            ++n;
        }
    }
    return n;
}

}  // namespace kv::test
