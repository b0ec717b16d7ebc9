/*
 * Carries one file part from the client's name to a saved file: open() settles the name and
 * creates the temporary file, write() charges each piece to the budget before storing it, and
 * finish() moves the file under its name. The bytes written stay charged until the move succeeds
 * or discard() drops the file, and both clear pending, so they are given back once. Calls go open,
 * writes, then finish or discard; a new open() starts over.
 */
#include "tessaron/net/http/UploadFileWriter.h"

#include "tessaron/core/ExitSweep.h"
#include "tessaron/net/http/UploadNames.h"

#include <cerrno>
#include <utility>

namespace tessaron::http {
namespace {

// Names a unique-naming upload tries when other writers keep taking the one it chose.
constexpr int maxMoveAttempts = 100;

} // namespace

UploadFileWriter::UploadFileWriter(std::string directory, bool uniqueFilenames, bool allowOverwrite,
                                   std::shared_ptr<ByteBudget> budget)
    : directory(std::move(directory)),
      uniqueFilenames(uniqueFilenames),
      allowOverwrite(allowOverwrite),
      budget(std::move(budget)) {}

UploadFileWriter::~UploadFileWriter() {
    discard();
}

UploadFileWriter::Outcome UploadFileWriter::open(const std::string& clientFilename) {
    // Drops an unfinished earlier file first, returning its bytes to the budget.
    discard();
    written = 0;
    budgetExceeded = false;
    storageFailureReason.clear();
    safeName = sanitizeFilename(clientFilename);
    chosenName = safeName;
    // The sanitized name may be empty, "." or "..", which name no file; refused before anything is
    // created.
    if (safeName.empty() || safeName == "." || safeName == "..") {
        return Outcome::BadName;
    }
    if (uniqueFilenames) {
        const std::string unique = generateUniqueFilename(directory, safeName);
        if (unique.empty()) {
            return Outcome::NameTaken;
        }
        chosenName = unique;
    } else if (!allowOverwrite && entryExists(path())) {
        return Outcome::NameTaken;
    }
    pending = std::make_unique<PendingFile>(directory);
    if (!pending->isOpen()) {
        noteStorageFailure();
        pending.reset();
        return Outcome::StorageFailed;
    }
    return Outcome::Ready;
}

bool UploadFileWriter::write(const std::uint8_t* data, std::size_t size) {
    if (pending == nullptr) {
        return false;
    }
    // A refused piece is neither counted nor written, so written holds only bytes the budget took.
    if (budget != nullptr && !budget->take(size)) {
        budgetExceeded = true;
        return false;
    }
    // Counted as written even when the write fails: discard() gives it back.
    written += size;
    if (!pending->write(data, size)) {
        noteStorageFailure();
        return false;
    }
    return true;
}

bool UploadFileWriter::overBudget() const {
    return budgetExceeded;
}

UploadFileWriter::Outcome UploadFileWriter::finish() {
    if (pending == nullptr) {
        return Outcome::StorageFailed;
    }
    // Only a fixed name with overwriting allowed may replace an existing file.
    const bool replace = !uniqueFilenames && allowOverwrite;
    for (int attempt = 0; attempt < maxMoveAttempts; ++attempt) {
        switch (pending->moveTo(path(), replace)) {
        case PendingFile::MoveOutcome::Moved:
            // pending is cleared before the bytes are given back, so a later discard() or the
            // destructor gives nothing a second time.
            pending.reset();
            if (budget != nullptr) {
                budget->give(written);
            }
            return Outcome::Ready;
        case PendingFile::MoveOutcome::Failed:
            noteStorageFailure();
            discard();
            return Outcome::StorageFailed;
        // Example: "a.txt" was free at open() but appears before the move; with unique names the
        // next free one, say "a_1.txt", is chosen and the loop tries again.
        case PendingFile::MoveOutcome::DestinationExists: {
            if (!uniqueFilenames) {
                discard();
                return Outcome::NameTaken;
            }
            const std::string unique = generateUniqueFilename(directory, safeName);
            if (unique.empty()) {
                discard();
                return Outcome::NameTaken;
            }
            chosenName = unique;
            break;
        }
        }
    }
    // Every attempt was lost to other writers taking the chosen name.
    discard();
    return Outcome::NameTaken;
}

void UploadFileWriter::discard() {
    if (pending != nullptr && budget != nullptr) {
        budget->give(written);
    }
    pending.reset();
}

const std::string& UploadFileWriter::storageFailure() const {
    return storageFailureReason;
}

void UploadFileWriter::noteStorageFailure() {
    storageFailureReason = ExitSweep::reasonFor(errno);
}

bool UploadFileWriter::isOpen() const {
    return pending != nullptr;
}

const std::string& UploadFileWriter::name() const {
    return chosenName;
}

std::string UploadFileWriter::path() const {
    return joinDirectory(directory, chosenName);
}

std::uint64_t UploadFileWriter::bytesWritten() const {
    return written;
}

} // namespace tessaron::http
