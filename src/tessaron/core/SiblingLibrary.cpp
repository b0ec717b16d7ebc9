/*
 * Loads a helper shared library with dlopen, preferring the copy in the directory of the library
 * that contains this code, and resolves the requested symbols into a SiblingLibrary whose failure
 * text is empty on success.
 */
#include "tessaron/core/SiblingLibrary.h"

#include "tessaron/core/Logger.h"

#include <filesystem>

#include <dlfcn.h>

namespace tessaron {

SiblingLibrary SiblingLibrary::load(const char* fileName, std::initializer_list<const char*> entryNames,
                                    const std::string& description) {
    // A static object's address lies inside this library's own image, so dladdr reports that
    // image's file path.
    static const int anchor = 0;
    std::string path = fileName;
    Dl_info self{};
    if (::dladdr(&anchor, &self) != 0 && self.dli_fname != nullptr) {
        path = (std::filesystem::path(self.dli_fname).parent_path() / fileName).string();
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    }
    SiblingLibrary loaded;
    if (handle == nullptr) {
        const char* error = ::dlerror();
        loaded.failure = "Could not load the " + description + ": " + (error != nullptr ? error : path);
    } else {
        for (const char* entryName : entryNames) {
            void* entry = ::dlsym(handle, entryName);
            if (entry == nullptr) {
                loaded.failure = "The " + description + " has no " + entryName + ".";
                // A missing symbol drops those already found, so entries is either complete or
                // empty.
                loaded.entries.clear();
                break;
            }
            loaded.entries.push_back(entry);
        }
    }
    if (!loaded.failure.empty()) {
        Logger::error("[SiblingLibrary] " + loaded.failure);
    }
    return loaded;
}

} // namespace tessaron
