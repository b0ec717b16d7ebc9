/*
 * Tests AssetsManager, which owns a system, a user and an output directory, named by "@system",
 * "@user" and "@output", and serves listFiles, downloadFile, uploadFile and deleteFile on them.
 * Each action takes a TSAnyMap and returns a Result<TSAny>. It resolves the client's path through
 * the aliases and then as the file system resolves links and "..", and refuses any path that does
 * not land inside one of the three directories. Error texts name the path as the client sent it.
 * The fixture puts an outside directory with a secret file beside the assets, and the refusal
 * tests check that it stays unchanged.
 */
#include "tessaron/sdk/AssetsManager.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/TSAnyVector.h"

#include "support/CapturingLogDestination.h"
#include "support/FileSizeLimit.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::TemporaryDirectory;

// Reads every byte into a string, so content with an embedded NUL compares whole.
std::string contentOf(const std::string& path) {
    const std::vector<uint8_t> bytes = FileSystem::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// ASSERT_TRUE in a void helper only leaves this helper on failure; the calling test goes on.
void writeText(const std::string& path, const std::string& text) {
    ASSERT_TRUE(FileSystem::writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size())) << path;
}

TSAnyMap pathParameters(const std::string& path) {
    TSAnyMap parameters;
    parameters.set("path", TSAny(path));
    return parameters;
}

// "size" is the byte count before encoding and "data" the Base64 text, which is the pair
// uploadFile compares. A test that wants a mismatch overwrites "size" afterwards.
TSAnyMap uploadParameters(const std::string& path, const std::string& content) {
    TSAnyMap parameters = pathParameters(path);
    parameters.set("size", TSAny(static_cast<unsigned int>(content.size())));
    parameters.set("data", TSAny(Base64::encodeString(content)));
    return parameters;
}

using test::errorOf;

// The names are sorted so that comparing them with a literal vector does not depend on the
// directory's listing order.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names = FileSystem::listDirectory(directory, true);
    std::sort(names.begin(), names.end());
    return names;
}

// Three asset directories beside a directory that must stay out of reach:
//   <root>/assets/{system,user,output}   <root>/outside/secret.txt
class AssetsManagerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: root first, then the paths taken from it, and
    // the manager last. The manager's constructor creates the three asset directories; the outside
    // directory and its secret are made here.
    AssetsManagerTest()
        : systemDir(root.file("assets/system")),
          userDir(root.file("assets/user")),
          outputDir(root.file("assets/output")),
          outsideDir(root.file("outside")),
          secret(root.file("outside/secret.txt")),
          manager(systemDir, userDir, outputDir) {
        FileSystem::createDirectory(outsideDir);
        writeText(secret, "secret");
    }

    // Declared first because every path below and the manager depend on it; it is also destroyed
    // last.
    TemporaryDirectory root;
    const std::string systemDir;
    const std::string userDir;
    const std::string outputDir;
    const std::string outsideDir;
    const std::string secret;
    AssetsManager manager;
};

// resolvePath only swaps the alias. "@user/../../x" comes back unchecked, and unknown aliases or
// text without a leading "@" pass through as written.
TEST_F(AssetsManagerTest, ConstructionCreatesMissingDirectoriesAndNamesThem) {
    for (const std::string& directory : {systemDir, userDir, outputDir}) {
        EXPECT_TRUE(FileSystem::isDirectory(directory)) << directory;
    }
    EXPECT_EQ(manager.resolvePath("@system/a.wav"), systemDir + "/a.wav");
    EXPECT_EQ(manager.resolvePath("@user"), userDir);
    EXPECT_EQ(manager.resolvePath("@output/"), outputDir + "/");
    EXPECT_EQ(manager.resolvePath("@nobody/a.wav"), "@nobody/a.wav");
    EXPECT_EQ(manager.resolvePath("user/a.wav"), "user/a.wav");
    EXPECT_EQ(manager.resolvePath("@user/../../x"), userDir + "/../../x");  // resolution only
}

// Only the directory that had to be created is logged, with its trailing slash kept, while
// resolution drops that slash. An empty system directory is accepted as an alias and resolves
// "@system/a.wav" to "/a.wav".
TEST(AssetsManager, ConstructionLogsTheDirectoriesItCreatesAndDropsOneTrailingSlash) {
    TemporaryDirectory root;
    FileSystem::createDirectory(root.file("existing"));
    CapturingLogDestination capture(LogLevel::Debug);
    AssetsManager manager("", root.file("existing/"), root.file("new/output/"));

    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "[AssetsManager] Creating assets directory at path: " + root.file("new/output/"),
                                  }));
    EXPECT_TRUE(FileSystem::isDirectory(root.file("new/output")));
    EXPECT_EQ(manager.resolvePath("@user/a.wav"), root.file("existing/a.wav"));
    EXPECT_EQ(manager.resolvePath("@system/a.wav"), "/a.wav");  // an empty directory is still a name
    EXPECT_EQ(errorOf(manager.downloadFile(pathParameters("@system/a.wav"))),
              "Permission denied to download file at path: @system/a.wav");  // but grants nothing
}

TEST_F(AssetsManagerTest, UploadListDownloadDeleteRoundTrip) {
    // The explicit length of 14 keeps the bytes after the NUL, which a plain string literal would
    // cut off, so the upload is checked byte for byte.
    const std::string content("RIFF\0\x01\x02 audio", 14);
    CapturingLogDestination capture(LogLevel::Debug);

    // Upload and delete succeed with a None value. List entries carry path, name, size and mime
    // type but no data; download adds the Base64 data.
    const Result<TSAny> uploaded = manager.uploadFile(uploadParameters("@user/take.wav", content));
    ASSERT_TRUE(uploaded.isSuccess()) << errorOf(uploaded);
    EXPECT_EQ(uploaded.value().type(), TSAnyType::None);
    EXPECT_EQ(contentOf(userDir + "/take.wav"), content);
    EXPECT_TRUE(capture.contains("[AssetsManager] Uploaded file to path: " + userDir + "/take.wav"));

    const Result<TSAny> listed = manager.listFiles(pathParameters("@user"));
    ASSERT_TRUE(listed.isSuccess()) << errorOf(listed);
    const auto files = TSAny::convert<TSAnyVector>(listed.value());
    ASSERT_EQ(files.size(), 1u);
    const auto listedInfo = TSAny::convert<TSAnyMap>(files[0]);
    EXPECT_EQ(listedInfo.get<std::string>("path"), userDir + "/take.wav");
    EXPECT_EQ(listedInfo.get<std::string>("name"), "take.wav");
    EXPECT_EQ(listedInfo.get<unsigned int>("size"), content.size());
    EXPECT_EQ(listedInfo.get<std::string>("mimeType"), "audio/wav");
    EXPECT_FALSE(listedInfo.hasKey("data"));

    const Result<TSAny> downloaded = manager.downloadFile(pathParameters("@user/take.wav"));
    ASSERT_TRUE(downloaded.isSuccess()) << errorOf(downloaded);
    const auto info = TSAny::convert<TSAnyMap>(downloaded.value());
    EXPECT_EQ(info.get<std::string>("data"), Base64::encodeString(content));
    EXPECT_EQ(info.get<std::string>("path"), userDir + "/take.wav");
    EXPECT_EQ(info.get<unsigned int>("size"), content.size());

    const Result<TSAny> deleted = manager.deleteFile(pathParameters("@user/take.wav"));
    ASSERT_TRUE(deleted.isSuccess()) << errorOf(deleted);
    EXPECT_EQ(deleted.value().type(), TSAnyType::None);
    EXPECT_FALSE(FileSystem::exists(userDir + "/take.wav"));

    // Once the file is gone, both actions fail with their own messages, not a permission error,
    // because the path still resolves inside the user directory.
    EXPECT_EQ(errorOf(manager.downloadFile(pathParameters("@user/take.wav"))),
              "File cannot be read at path: @user/take.wav");
    EXPECT_EQ(errorOf(manager.deleteFile(pathParameters("@user/take.wav"))),
              "Failed to delete file at path: @user/take.wav");
    EXPECT_TRUE(entriesOf(userDir).empty());
}

// The new content is shorter than the old, so a result with leftover bytes would fail. Nothing
// else may remain beside the file.
TEST_F(AssetsManagerTest, UploadReplacesAnExistingFileAndLeavesNothingElse) {
    writeText(outputDir + "/mix.txt", "an older and longer content");
    ASSERT_TRUE(manager.uploadFile(uploadParameters("@output/mix.txt", "new")).isSuccess());
    EXPECT_EQ(contentOf(outputDir + "/mix.txt"), "new");
    EXPECT_EQ(entriesOf(outputDir), (std::vector<std::string>{"mix.txt"}));
}

// The declared size of 4 disagrees with the 3 decoded bytes, and the upload is refused before any
// file exists.
TEST_F(AssetsManagerTest, UploadRefusesASizeThatDoesNotMatchAndCreatesNothing) {
    TSAnyMap parameters = uploadParameters("@user/short.bin", "abc");
    parameters.set("size", TSAny(4u));
    EXPECT_EQ(errorOf(manager.uploadFile(parameters)), "File size does not match expected size.");
    EXPECT_TRUE(entriesOf(userDir).empty());
}

// The system's error text follows the client's path. A missing parent directory is not created,
// and an upload onto a directory, the alias root included, fails and leaves it as it was.
TEST_F(AssetsManagerTest, UploadThatCannotCreateItsFileFailsAndLeavesNothing) {
    EXPECT_EQ(errorOf(manager.uploadFile(uploadParameters("@user/missing/take.wav", "x"))),
              "Failed to create file at path: @user/missing/take.wav: No such file or directory");
    EXPECT_EQ(errorOf(manager.uploadFile(uploadParameters("@user", "x"))),
              "Failed to create file at path: @user: Is a directory");  // the directory itself
    FileSystem::createDirectory(userDir + "/folder");
    EXPECT_EQ(errorOf(manager.uploadFile(uploadParameters("@user/folder", "x"))),
              "Failed to create file at path: @user/folder: Is a directory");
    EXPECT_EQ(entriesOf(userDir), (std::vector<std::string>{"folder"}));
    EXPECT_TRUE(entriesOf(root.file("assets/user/folder")).empty());
    EXPECT_EQ(entriesOf(root.file("assets")), (std::vector<std::string>{"output", "system", "user"}));
}

// The earlier content must survive a write that fails part way, and no partial file may remain
// beside it.
TEST_F(AssetsManagerTest, UploadWhoseWriteFailsKeepsTheExistingFile) {
    const std::string target = userDir + "/take.wav";
    writeText(target, "previous take");
    const std::string large(64 * 1024, 'a');

    // A file-size limit makes the write itself fail (EFBIG) after the file was created.
    std::optional<test::FileSizeLimit> limit(std::in_place, 1024);
    const Result<TSAny> result = manager.uploadFile(uploadParameters("@user/take.wav", large));
    // Destroying the limit here, not at the end of the scope, keeps it from reaching contentOf and
    // the checks below.
    limit.reset();

    EXPECT_EQ(errorOf(result), "Failed to create file at path: @user/take.wav: File too large");
    EXPECT_EQ(contentOf(target), "previous take");
    EXPECT_EQ(entriesOf(userDir), (std::vector<std::string>{"take.wav"}));
}

// Parameters are checked in the order path, size, data. The first missing one is named together
// with the action.
TEST_F(AssetsManagerTest, MissingParametersAreNamedInOrder) {
    TSAnyMap pathOnly = pathParameters("@user/a.wav");
    TSAnyMap pathAndSize = pathOnly;
    pathAndSize.set("size", TSAny(1u));
    TSAnyMap sizeAndData;
    sizeAndData.set("size", TSAny(1u));
    sizeAndData.set("data", TSAny(std::string("YQ==")));

    EXPECT_EQ(errorOf(manager.listFiles(TSAnyMap())), "Missing 'path' parameter in listFiles action.");
    EXPECT_EQ(errorOf(manager.downloadFile(TSAnyMap())), "Missing 'path' parameter in downloadFile action.");
    EXPECT_EQ(errorOf(manager.deleteFile(TSAnyMap())), "Missing 'path' parameter in deleteFile action.");
    EXPECT_EQ(errorOf(manager.uploadFile(sizeAndData)), "Missing 'path' parameter in uploadFile action.");
    EXPECT_EQ(errorOf(manager.uploadFile(pathOnly)), "Missing 'size' parameter in uploadFile action.");
    EXPECT_EQ(errorOf(manager.uploadFile(pathAndSize)), "Missing 'data' parameter in uploadFile action.");
}

// Malformed values raise instead of giving an error result. Undecodable Base64 throws
// std::runtime_error from uploadFile before any file is created, and a map given as the path also
// throws.
TEST_F(AssetsManagerTest, BadValuesRaiseOutOfTheAction) {
    TSAnyMap badData = uploadParameters("@user/a.wav", "a");
    badData.set("data", TSAny(std::string("not base64!")));
    try {
        manager.uploadFile(badData);
        ADD_FAILURE() << "expected undecodable Base64 to raise";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to decode Base64 string.");
    }
    EXPECT_FALSE(FileSystem::exists(userDir + "/a.wav"));

    TSAnyMap mapAsPath;
    mapAsPath.set("path", TSAny(TSAnyMap()));
    EXPECT_ANY_THROW(manager.downloadFile(mapAsPath));
}

// Only files directly in the directory are listed, so sub and its deep.wav are left out. A path
// that names a file, or a directory that does not exist, gets the same generic error.
TEST_F(AssetsManagerTest, ListingLeavesOutSubDirectoriesAndRefusesWhatIsNotADirectory) {
    writeText(systemDir + "/a.wav", "a");
    writeText(systemDir + "/notes.md", "b");
    FileSystem::createDirectory(systemDir + "/sub");
    writeText(systemDir + "/sub/deep.wav", "c");

    const Result<TSAny> listed = manager.listFiles(pathParameters("@system/"));
    ASSERT_TRUE(listed.isSuccess()) << errorOf(listed);
    std::vector<std::string> names;
    for (const TSAny& file : TSAny::convert<TSAnyVector>(listed.value())) {
        names.push_back(TSAny::convert<TSAnyMap>(file).get<std::string>("name"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "notes.md"}));

    EXPECT_EQ(errorOf(manager.listFiles(pathParameters("@system/a.wav"))), "Failed to list asset files.");
    EXPECT_EQ(errorOf(manager.listFiles(pathParameters("@system/missing"))), "Failed to list asset files.");
}

// A listing names what a client may download: a link inside the assets is listed with its
// target's size, one that leads outside (or nowhere) not at all.
TEST_F(AssetsManagerTest, ListingLeavesOutLinksThatLeadOutsideTheAssets) {
    // Each entry covers one case: a plain file, an inward link, a link to the secret, a link to a
    // missing outside file, and two links that point at each other.
    writeText(userDir + "/own.txt", "own");
    writeText(systemDir + "/tone.wav", "tone!");
    std::filesystem::create_symlink(systemDir + "/tone.wav", userDir + "/link-in.wav");
    std::filesystem::create_symlink(secret, userDir + "/link-out.txt");
    std::filesystem::create_symlink(root.file("outside/new.txt"), userDir + "/dangling-out.txt");
    std::filesystem::create_symlink("loop-b", userDir + "/loop-a");
    std::filesystem::create_symlink("loop-a", userDir + "/loop-b");

    const Result<TSAny> listed = manager.listFiles(pathParameters("@user/"));
    ASSERT_TRUE(listed.isSuccess()) << errorOf(listed);
    std::vector<std::pair<std::string, unsigned int>> files;
    for (const TSAny& file : TSAny::convert<TSAnyVector>(listed.value())) {
        const TSAnyMap info = TSAny::convert<TSAnyMap>(file);
        files.emplace_back(info.get<std::string>("name"), info.get<unsigned int>("size"));
    }
    std::sort(files.begin(), files.end());
    // The inward link is listed under its own name with its target's size of 5 bytes. The loop
    // never resolves and is left out without failing the listing.
    EXPECT_EQ(files, (std::vector<std::pair<std::string, unsigned int>>{{"link-in.wav", 5}, {"own.txt", 3}}));
}

// Download refuses an empty file with its own message. Neither action treats a directory as a
// file, so both directories stay.
TEST_F(AssetsManagerTest, EmptyFilesAndDirectoriesAreNotDownloadedOrDeleted) {
    writeText(userDir + "/empty.wav", "");
    FileSystem::createDirectory(userDir + "/folder");

    EXPECT_EQ(errorOf(manager.downloadFile(pathParameters("@user/empty.wav"))),
              "File is empty at path: @user/empty.wav");
    EXPECT_EQ(errorOf(manager.downloadFile(pathParameters("@user/folder"))),
              "File cannot be read at path: @user/folder");
    EXPECT_EQ(errorOf(manager.deleteFile(pathParameters("@user/folder"))),
              "Failed to delete file at path: @user/folder");
    EXPECT_EQ(errorOf(manager.deleteFile(pathParameters("@user"))), "Failed to delete file at path: @user");
    EXPECT_TRUE(FileSystem::isDirectory(userDir + "/folder"));
    EXPECT_TRUE(FileSystem::isDirectory(userDir));
}

// Each path leaves the three directories in its own way: through "..", as an absolute path,
// through a link to a file or directory, a link to a missing target, a link loop, a sibling
// directory, an unknown alias, an empty text or an embedded NUL. All four actions must refuse
// every one, and resolveInsideAssetDirectories must return nothing.
TEST_F(AssetsManagerTest, PathsOutsideTheAssetDirectoriesArePermissionDenied) {
    std::filesystem::create_symlink(secret, userDir + "/link-out.txt");
    std::filesystem::create_directory_symlink(outsideDir, userDir + "/dir-out");
    // A link whose target does not exist yet: writing through it would create the target.
    std::filesystem::create_symlink(root.file("outside/new.txt"), userDir + "/dangling-out.txt");
    std::filesystem::create_symlink("loop-b", userDir + "/loop-a");
    std::filesystem::create_symlink("loop-a", userDir + "/loop-b");
    // assets/user2 starts with the text of assets/user, so a plain prefix comparison would count
    // it as inside.
    FileSystem::createDirectory(root.file("assets/user2"));  // shares the text prefix of user
    writeText(root.file("assets/user2/x.txt"), "sibling");

    const std::vector<std::string> escapes = {
        "@user/../..",
        "@user/../../outside/secret.txt",
        "@user/missing/../../../outside/secret.txt",
        secret,
        outsideDir,
        "/etc/passwd",
        "@user/link-out.txt",
        "@user/dir-out/secret.txt",
        "@user/dangling-out.txt",
        "@user/loop-a/x.txt",
        "@user/../user2/x.txt",
        root.file("assets/user2/x.txt"),
        "@nobody/secret.txt",
        "",
        // The system would open the secret (the text before the NUL), while the whole text
        // names the user directory.
        secret + std::string(1, '\0') + "/../../assets/user",
    };
    for (const std::string& path : escapes) {
        // Named as the client sent it: the server's own paths stay its own.
        EXPECT_EQ(errorOf(manager.listFiles(pathParameters(path))),
                  "Permission denied to list files in directory: " + path);
        EXPECT_EQ(errorOf(manager.downloadFile(pathParameters(path))),
                  "Permission denied to download file at path: " + path);
        EXPECT_EQ(errorOf(manager.uploadFile(uploadParameters(path, "overwritten"))),
                  "Permission denied to upload file at path: " + path);
        EXPECT_EQ(errorOf(manager.deleteFile(pathParameters(path))),
                  "Permission denied to delete file at path: " + path);
        EXPECT_FALSE(manager.resolveInsideAssetDirectories(path).has_value()) << path;
    }
    // The per-directory form of the same check.
    EXPECT_FALSE(AssetsManager::isInsideDirectory(userDir + "/link-out.txt", userDir));
    EXPECT_FALSE(AssetsManager::isInsideDirectory(root.file("assets/user2/x.txt"), userDir));
    EXPECT_FALSE(AssetsManager::isInsideDirectory(systemDir + "/a.wav", userDir));
    // An empty directory contains nothing, which matches the empty system alias granting nothing.
    EXPECT_FALSE(AssetsManager::isInsideDirectory(userDir + "/a.wav", ""));
    // The refused uploads and deletes must have left the outside files, the sibling's file and the
    // link itself unchanged.
    EXPECT_EQ(contentOf(secret), "secret");
    EXPECT_EQ(contentOf(root.file("assets/user2/x.txt")), "sibling");
    EXPECT_EQ(entriesOf(outsideDir), (std::vector<std::string>{"secret.txt"}));
    EXPECT_TRUE(std::filesystem::is_symlink(userDir + "/link-out.txt"));
}

// The check looks at where the path finally lands, so "..", "." and a link pointing inward are all
// accepted.
TEST_F(AssetsManagerTest, PathsThatStayInsideAreAllowedHoweverTheyAreWritten) {
    writeText(systemDir + "/tone.wav", "tone");
    std::filesystem::create_symlink(systemDir + "/tone.wav", userDir + "/link-in.wav");

    for (const std::string& path : {std::string("@user/../system/tone.wav"), systemDir + "/./tone.wav",
                                    std::string("@user/link-in.wav")}) {
        const Result<TSAny> downloaded = manager.downloadFile(pathParameters(path));
        ASSERT_TRUE(downloaded.isSuccess()) << path << ": " << errorOf(downloaded);
        EXPECT_EQ(TSAny::convert<TSAnyMap>(downloaded.value()).get<std::string>("data"), Base64::encodeString("tone"));
    }
    EXPECT_TRUE(manager.listFiles(pathParameters(systemDir)).isSuccess());
    // Writers get the canonical path, where the check looked.
    const std::string canonicalTone = std::filesystem::canonical(systemDir + "/tone.wav").string();
    EXPECT_EQ(manager.resolveInsideAssetDirectories("@user/../system/tone.wav"), canonicalTone);
    EXPECT_EQ(manager.resolveInsideAssetDirectories("@user/link-in.wav"), canonicalTone);
    // The output path does not exist yet. Its existing part is canonicalised and the missing tail
    // "not-yet/new.wav" is appended as written.
    EXPECT_EQ(manager.resolveInsideAssetDirectories("@output/not-yet/new.wav"),
              std::filesystem::canonical(outputDir).string() + "/not-yet/new.wav");
    EXPECT_TRUE(AssetsManager::isInsideDirectory(userDir + "/a.wav", userDir));
    EXPECT_TRUE(manager.uploadFile(uploadParameters("@output/new.txt", "fresh")).isSuccess());
    // Succeeds although the link lies in the user directory and its target in the system
    // directory, since both are inside.
    EXPECT_TRUE(manager.deleteFile(pathParameters("@user/link-in.wav")).isSuccess());
    EXPECT_EQ(contentOf(systemDir + "/tone.wav"), "tone");  // the link went, not its target
}

// Under links, ".." folded as text and ".." after the links name different places; the actions
// act on the path as the system resolves it, which is where the check looked.
TEST_F(AssetsManagerTest, ActionsThroughLinksActWhereTheCheckLooked) {
    // user/inner.txt exists only so that folding ".." as text would find a different file than the
    // system does.
    FileSystem::createDirectory(userDir + "/a/b");
    writeText(userDir + "/a/inner.txt", "a/inner");
    writeText(userDir + "/inner.txt", "inner");
    std::filesystem::create_directory_symlink("a/b", userDir + "/up");
    std::filesystem::create_directory_symlink(outsideDir, userDir + "/escape");

    // With up pointing to a/b, the system resolves "up/.." to a, so this reads a/inner.txt
    // ("a/inner"). Folding as text would give user/inner.txt ("inner").
    const Result<TSAny> inner = manager.downloadFile(pathParameters("@user/up/../inner.txt"));
    ASSERT_TRUE(inner.isSuccess()) << errorOf(inner);
    EXPECT_EQ(TSAny::convert<TSAnyMap>(inner.value()).get<std::string>("data"), Base64::encodeString("a/inner"));
    // By the system's resolution this names a/escape, which does not exist. Folding as text would
    // reach the escape link into the outside directory, so every action must fail and the secret
    // stay unchanged.
    EXPECT_TRUE(manager.downloadFile(pathParameters("@user/up/../escape/secret.txt")).isError());
    EXPECT_TRUE(manager.uploadFile(uploadParameters("@user/up/../escape/secret.txt", "overwritten")).isError());
    EXPECT_TRUE(manager.deleteFile(pathParameters("@user/up/../escape/secret.txt")).isError());
    const Result<TSAny> listed = manager.listFiles(pathParameters("@user/up/../escape"));
    // a/escape does not exist, so the listing may fail or come back empty; either way it must not
    // show the secret.
    EXPECT_TRUE(listed.isError() || TSAny::convert<TSAnyVector>(listed.value()).size() == 0);
    EXPECT_EQ(contentOf(secret), "secret");
    EXPECT_EQ(entriesOf(outsideDir), (std::vector<std::string>{"secret.txt"}));
}

// toMap stores size as an Int that still reads back 4000000000 as an unsigned int. "data" becomes
// a key only once it is set.
TEST(FileInfo, MapCarriesDataOnlyWhenPresent) {
    FileInfo info;
    info.path = "/a/b.wav";
    info.name = "b.wav";
    info.size = 4000000000u;
    info.mimeType = "audio/wav";
    TSAnyMap map = info.toMap();
    EXPECT_EQ(map.size(), 4u);
    EXPECT_FALSE(map.hasKey("data"));
    EXPECT_EQ(map.get<unsigned int>("size"), 4000000000u);
    EXPECT_EQ(map.getAny("size").type(), TSAnyType::Int);

    info.data = "AAAA";
    map = info.toMap();
    EXPECT_EQ(map.get<std::string>("data"), "AAAA");
    EXPECT_EQ(map.get<std::string>("mimeType"), "audio/wav");
}

} // namespace
} // namespace tessaron
