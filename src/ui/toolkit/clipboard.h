// Puts a text on the desktop's clipboard as plain text, replacing what was there (the lists'
// Ctrl+C and the peers pane's "Copy Peerlist"). The text is UTF-8 bytes. UI thread.
#pragma once

#include <string_view>

namespace kv {

void ClipboardPutText(std::string_view text);

}  // namespace kv
