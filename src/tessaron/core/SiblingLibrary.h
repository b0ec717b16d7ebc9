#pragma once

// Internal: for the library's own sources only.

#include <initializer_list>
#include <string>
#include <vector>

namespace tessaron {

// A library of ours that libtessaron loads only when a process first needs it (the device and
// TLS libraries): their dependencies cost every other process more to load than all the rest.
class SiblingLibrary {
public:
    // Loads the library named `fileName` from beside libtessaron (the build tree, an install
    // prefix), else from the loader's search path, and looks up each of `entryNames` in it. On
    // success the entries are in order in `entries`; otherwise `failure` says why, naming the
    // library as `description` (logged once per call at error level). The library stays loaded.
    static SiblingLibrary load(const char* fileName, std::initializer_list<const char*> entryNames,
                               const std::string& description);

    bool isLoaded() const { return failure.empty(); }

    std::vector<void*> entries;
    std::string failure;
};

} // namespace tessaron
