// File names taken from outside (a torrent's name and path components): what makes one safe
// to use as a single component below the folder it is saved in.
//
// Pure text functions; the storage's own checks (os/file_beneath.h) stay in force on top.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// The longest component Linux file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// One component: bytes 0-31, '/', '\' and ':' become '_'; a name longer than
// kMaxFileNameBytes is shortened (see ShortenFileName). The result may still be "", "." or
// "..": the caller decides whether such a component is dropped or replaced.
std::string CleanFileNameBytes(std::string_view name);

// True for "", "." and "..": names that do not name an entry of their own folder.
bool IsDotName(std::string_view name);

// CleanFileNameBytes, and "", "." or ".." become "_": always one entry of its folder.
std::string SafeFileName(std::string_view name);

// Cuts a name to at most `limit` bytes, keeping its extension (the last '.' and up to 32
// bytes after it) and never splitting a UTF-8 sequence. The same input always gives the same
// output, so a shortened name is found again on every load.
std::string ShortenFileName(std::string_view name, size_t limit = kMaxFileNameBytes);

// "stem.N.ext" for "stem.ext" (or "name.N" without an extension), shortened as above so it
// still fits. Used to give a later duplicate a name of its own.
std::string NumberedFileName(std::string_view name, unsigned number);

}  // namespace kv
