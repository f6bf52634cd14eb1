/*
 * Walks the packed name list: each library is opened with dlopen, and each of its functions is
 * looked up with dlsym into the next table slot.
 */
#include "util/system_functions.h"

#include <dlfcn.h>

#include <cstring>

namespace kv {

bool LoadSystemFunctions(std::span<void*> table, const char* names) {
    size_t slot = 0;
    for (const char* library = names; *library != '\0';) {
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        const char* name = library + std::strlen(library) + 1;
        for (; *name != '\0'; name += std::strlen(name) + 1) {
            if (slot == table.size()) return false;
            void* function = dlsym(handle, name);
            if (function == nullptr) return false;
            table[slot++] = function;
        }
        // name rests on the group's empty name, so one byte further is the next library or the
        // list's final empty name.
        library = name + 1;
    }
    return true;
}

}  // namespace kv
