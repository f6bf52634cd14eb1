// Loading bencoded state files (settings.dat, resume.dat) from disk.
//
// Reading retries while the file exists but cannot be read for a passing reason (access
// refused, would block): from the fifth failed attempt on, the person at the screen is asked
// whether to retry (front_end.h, AskUser). A front end that cannot ask answers Cancel.
//
// Threads: any thread that may wait for an answer; never the network thread under EngineLock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bencode/bvalue.h"

namespace kv {

// The whole file, or nullopt when it does not exist, cannot be read for a lasting reason, or
// the person chose Cancel.
std::optional<std::string> ReadFileRetrying(const std::string& path);

// The file decoded as one bencoded value (bytes after it are not examined), or nullopt when it
// cannot be read or does not decode.
std::optional<BValue> LoadBencodedFile(const std::string& path);

// Decodes the bytes of a state file that holds one dictionary. A file that does not decode
// whole but starts as a dictionary gives the entries in front of the damage, in file order;
// with `depth` above 1 the damaged entry itself, when it is a dictionary, keeps the entries in
// front of its own damage the same way. *complete tells whether the whole text decoded as a
// dictionary.
BValue DecodeDictionarySalvaging(std::string_view bytes, int depth, bool* complete);

// The suffix of the copy kept of a damaged state file ("settings.dat.bad").
inline constexpr char kDamagedFileSuffix[] = ".bad";

}  // namespace kv
