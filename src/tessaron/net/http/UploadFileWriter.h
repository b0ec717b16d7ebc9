#pragma once

#include "tessaron/core/PendingFile.h"
#include "tessaron/core/ByteBudget.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaron::http {

// One file part on its way into the upload directory, for both upload roads: the client's name
// is made safe (and unique, or checked for a clash), the bytes go to a temporary file beside
// the target, and only a complete file is moved under its name, never over a file that appeared
// meanwhile unless overwriting is allowed. A writer dropped before finish() leaves nothing. The
// bytes of its temporary file count in the budget (when given) until it is moved or removed.
class UploadFileWriter {
public:
    enum class Outcome { Ready, NameTaken, BadName, StorageFailed };

    UploadFileWriter(std::string directory, bool uniqueFilenames, bool allowOverwrite,
                     std::shared_ptr<ByteBudget> budget = nullptr);
    ~UploadFileWriter();
    UploadFileWriter(const UploadFileWriter&) = delete;
    UploadFileWriter& operator=(const UploadFileWriter&) = delete;

    // Chooses the name for the client's file name and creates the temporary file.
    Outcome open(const std::string& clientFilename);
    // False when writing failed, or the budget has no room for the bytes (overBudget()).
    bool write(const std::uint8_t* data, std::size_t size);
    bool overBudget() const;
    // Moves the written file under its name (a later unique name when that one was taken in the
    // meantime): Ready when saved.
    Outcome finish();
    // Removes what was written.
    void discard();

    // Why the last StorageFailed (or failed write) happened: the system's reason, or "the process
    // is exiting" (the library makes and moves in no file then); empty after a new open.
    const std::string& storageFailure() const;

    bool isOpen() const;
    // The name chosen (updated by finish) and its path in the directory.
    const std::string& name() const;
    std::string path() const;
    std::uint64_t bytesWritten() const;

private:
    // Keeps errno's reason, read right after the failing call.
    void noteStorageFailure();

    std::string directory;
    bool uniqueFilenames;
    bool allowOverwrite;
    std::string safeName;
    std::string chosenName;
    std::unique_ptr<PendingFile> pending;
    std::uint64_t written = 0;
    std::shared_ptr<ByteBudget> budget;
    bool budgetExceeded = false;
    std::string storageFailureReason;
};

} // namespace tessaron::http
