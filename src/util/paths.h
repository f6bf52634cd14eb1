// Path helpers. Paths are byte texts with '/' as the separator and "/" as the root, which
// plays the part a drive root plays elsewhere: it always keeps its separator. Whether a path
// exists is PathExists() of os/file.h.
#pragma once

#include <string>
#include <string_view>

#include "os/file.h"

namespace kv {

// directory + '/' + name, without doubling a '/' that ends the directory. An empty name gives
// the directory, an empty directory the name.
std::string PathJoin(std::string_view directory, std::string_view name);

// Just after the last '/', or null when there is none.
const char* PathFileName(const char* path);
char* PathFileName(char* path);

// Just after the last '.' of the last component, or null when that component has none.
const char* PathExtension(const char* path);
char* PathExtension(char* path);

// In place: removes trailing '/' characters while the path is longer than 1 character, so
// "/" stays the root.
void PathStripSlashes(char* path);
void PathStripSlashes(std::string& path);

// In place: cuts the path at its last '/', keeping it when it is the root "/". A path without
// '/' stays as it is.
void PathParent(char* path);
void PathParent(std::string& path);

}  // namespace kv
