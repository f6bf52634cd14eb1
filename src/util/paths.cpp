/*
 * Joins, splits and trims '/'-separated paths as plain bytes, without touching the file system.
 * Each char* function works in place or returns a pointer into the caller's buffer, and has a
 * std::string twin that follows the same rules, so a leading "/" always survives stripping and
 * cutting.
 */
#include "util/paths.h"

#include <cstring>

namespace kv {

std::string PathJoin(std::string_view directory, std::string_view name) {
    // An empty name returns before the directory is looked at, so joining two empty views gives an
    // empty string.
    if (name.empty()) return std::string(directory);
    if (directory.empty()) return std::string(name);
    std::string path(directory);
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

const char* PathFileName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? nullptr : slash + 1;
}

char* PathFileName(char* path) {
    return const_cast<char*>(PathFileName(static_cast<const char*>(path)));
}

const char* PathExtension(const char* path) {
    const char* name = PathFileName(path);
    // With no '/', the whole path is the last component. "dir.d/file" finds no dot in "file" and
    // gives null.
    const char* dot = std::strrchr(name == nullptr ? path : name, '.');
    return dot == nullptr ? nullptr : dot + 1;
}

char* PathExtension(char* path) {
    return const_cast<char*>(PathExtension(static_cast<const char*>(path)));
}

void PathStripSlashes(char* path) {
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/')
        path[--length] = '\0';
}

void PathStripSlashes(std::string& path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
}

void PathParent(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    // A slash at index 0 keeps the root: "/usr" becomes "/", while "/usr/bin" becomes "/usr".
    slash[slash == path ? 1 : 0] = '\0';
}

void PathParent(std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    path.resize(slash == 0 ? 1 : slash);
}

}  // namespace kv
