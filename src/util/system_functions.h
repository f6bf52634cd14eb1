// Optional libraries, looked up by name at run time so the program starts where they are
// missing (UPnP, sound output, the crash report upload).
#pragma once

#include <span>

namespace kv {

// `names` is a list of groups: a library name, then the names of functions in it, each with
// its NUL, the group ending with an empty name and the list with an empty library name:
//     "libfoo.so.1\0foo_open\0foo_close\0\0libbar.so.2\0bar\0\0"
// Each function's address goes into the next slot of the table. Returns true when every
// library loaded and every function was found; stops at the first that is not (slots filled
// so far stay filled) and when the list names more functions than the table holds. Loaded
// libraries stay loaded.
bool LoadSystemFunctions(std::span<void*> table, const char* names);

}  // namespace kv
