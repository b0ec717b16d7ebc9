#pragma once

#include <string>

namespace tessaron::test {

// A fresh, uniquely named directory (mkdtemp under $TMPDIR or /tmp) that is removed with all its
// content when the object goes. Give each test its own.
//
//   TemporaryDirectory directory;
//   FileSystem::writeFile(directory.file("a.wav"), ...);
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();

    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    // The directory's absolute path, without a trailing "/".
    const std::string& path() const;
    // path() + "/" + name.
    std::string file(const std::string& name) const;

private:
    std::string directoryPath;
};

} // namespace tessaron::test
