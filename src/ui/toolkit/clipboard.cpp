/*
 * Decodes the UTF-8 bytes by their given length and sets them as the clipboard's text.
 */
#include "ui/toolkit/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kv {

void ClipboardPutText(std::string_view text) {
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace kv
