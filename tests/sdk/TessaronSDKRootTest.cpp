/*
 * Exercises the SDK root object after the one shared initialisation done by
 * InitializedSdkEnvironment. It covers the value table, setters and their refusals, property and
 * action descriptions, asset file actions, type listings, and engine creation and destruction. The
 * fixture's suite setup adds one probe engine factory and one probe node factory for the whole
 * suite, so tests can name Probe and Widget types. All tests share the same root singleton, so
 * tests that change the log level, the temporary directory or the engines put them back before
 * returning.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/Base64.h"
#include "tessaron/core/FileSystem.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyVector.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/TessaronObjectFactory.h"
#include "tessaron/sdk/ExtensionManager.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/ProbeNodes.h"
#include "support/ScriptedExtension.h"
#include "support/TemporaryDirectory.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::errorOf;
using test::keysOf;
using test::mapOf;

// Initialises the SDK once per process, before any test in this file.
[[maybe_unused]] const auto* const tessaronSDKRootTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// Wraps the value in a one-key map, so any TSAny, scalars included, can be compared as JSON text
// such as {"v":1}.
std::string asJsonText(const TSAny& value) { return TSAnyMap::mapToJson(TSAnyMap{{"v", value}}); }

// Precondition: value holds a vector whose elements all convert to strings.
std::vector<std::string> textsOf(const TSAny& value) {
    std::vector<std::string> texts;
    for (const TSAny& element : TSAny::convert<TSAnyVector>(value)) {
        texts.push_back(TSAny::convert<std::string>(element));
    }
    return texts;
}

// Looks up by object ID only, not by URI.
bool isStored(const std::string& id) { return TessaronObjectStore::getInstance().findObjectByID(id).has_value(); }

// Besides the built-in factories: the engine factory "Probes" {Probe} and the node factory
// "Widgets" {Widget}.
class TessaronSDKRootTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test; the factories go into global registries, and
    // nothing here removes them.
    static void SetUpTestSuite() {
        TessaronObjectFactory::addAudioEngineFactory(std::make_shared<test::ProbeEngineFactory>(
            "Probes", std::vector<std::string>{"Probe"}, std::vector<std::string>{"Probe"}));
        TessaronObjectFactory::addNodeFactory(
            std::make_shared<test::ProbeNodeFactory>("Widgets", std::vector<std::string>{"Widget"}));
    }

    // Records a failure but still returns, with an empty ID when creation failed, so the calling
    // test can go on.
    std::string createEngine(const TSAnyMap& config) {
        const Result<std::string> created = root.createEngine(config);
        EXPECT_TRUE(created.isSuccess()) << (created.isError() ? created.error().message : "");
        return created.isSuccess() ? created.value() : "";
    }

    // The root singleton, whose state every test shares.
    TessaronSDK& root = TessaronSDK::getInstance();
};

TEST_F(TessaronSDKRootTest, ValuesAnswerTheirTable) {
    // Expected values are JSON texts, so both type and value are checked; for example, buildNumber
    // must be the number 1, not a string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"isInitialized", R"({"v":true})"},
        {"versionName", R"({"v":"1.0.0"})"},
        {"buildNumber", R"({"v":1})"},
        {"maxNumberOfFrames", R"({"v":48000})"},
        {"androidNativeLibraryDir", R"({"v":""})"},
        {"objectID", R"({"v":"tessaron"})"},
        {"objectType", R"({"v":"tessaron"})"},
        {"tempDirPath", asJsonText(TSAny(test::InitializedSdkEnvironment::temporaryDirectory()))},
        {"logLevel", asJsonText(TSAny(logLevelToString(Logger::getLogLevel())))},
    };
    for (const auto& [key, expected] : cases) {
        const Result<TSAny> value = root.getValue(key);
        ASSERT_TRUE(value.isSuccess()) << key << ": " << errorOf(value);
        EXPECT_EQ(asJsonText(value.value()), expected) << key;
    }
    // JSON cannot show signedness, so peek confirms both numbers are held as unsigned int.
    EXPECT_NE(root.getValue("buildNumber").value().peek<unsigned int>(), nullptr);
    EXPECT_NE(root.getValue("maxNumberOfFrames").value().peek<unsigned int>(), nullptr);
    EXPECT_EQ(errorOf(root.getValue("nope")), "Key `nope` is not a valid key.");
    // objectURI is not in the root's value table, although objectID and objectType are.
    EXPECT_EQ(errorOf(root.getValue("objectURI")), "Key `objectURI` is not a valid key.");
}

TEST_F(TessaronSDKRootTest, LogLevelIsSetByItsExactName) {
    // Saved so the global log level can be restored at the end.
    const LogLevel before = Logger::getLogLevel();
    ASSERT_TRUE(root.setValue("logLevel", TSAny("debug")).isSuccess());
    EXPECT_EQ(Logger::getLogLevel(), LogLevel::Debug);
    EXPECT_EQ(TSAny::convert<std::string>(root.getValue("logLevel").value()), "debug");

    // Names match exactly and in lower case, so a capitalised name, an empty one, an unlisted one
    // and a number are all refused.
    for (const char* name : {"Debug", "", "verbose", "4"}) {
        EXPECT_EQ(errorOf(root.setValue("logLevel", TSAny(name))),
                  "Unknown log level `" + std::string(name) + "`; expected none, error, warning, info, debug or trace.");
        // A refused set leaves the previous level in place.
        EXPECT_EQ(Logger::getLogLevel(), LogLevel::Debug) << name;
    }
    Logger::setLogLevel(before);
}

TEST_F(TessaronSDKRootTest, ReadOnlyAndUnknownKeysAreRefused) {
    // These keys can be read but not set.
    for (const char* key : {"versionName", "buildNumber", "isInitialized", "androidNativeLibraryDir"}) {
        EXPECT_EQ(errorOf(root.setValue(key, TSAny("x"))), "Property `" + std::string(key) + "` is read-only.");
    }
    // These keys are not read-only: setValue treats them as unknown, even though engines and
    // maxNumberOfFrames can be read.
    for (const char* key : {"engines", "maxNumberOfFrames", "nope"}) {
        EXPECT_EQ(errorOf(root.setValue(key, TSAny(1))), "Key `" + std::string(key) + "` is not a valid key.");
    }
    // The refused writes left the value unchanged.
    EXPECT_EQ(TSAny::convert<std::string>(root.getValue("versionName").value()), "1.0.0");
}

TEST_F(TessaronSDKRootTest, PropertiesDescribeTheRegisteredValuesWithTheirDefaults) {
    // The listing holds only the registered properties, in key order: hasActions and hasEvents
    // appear, while engines and maxNumberOfFrames do not.
    const TSAnyMap properties = mapOf(root.callAction("getProperties", {}).value());
    EXPECT_EQ(keysOf(properties), (std::vector<std::string>{"androidNativeLibraryDir", "buildNumber", "hasActions",
                                                            "hasEvents", "isInitialized", "logLevel", "tempDirPath",
                                                            "versionName"}));
    const TSAnyMap logLevel = mapOf(properties.at("logLevel"));
    EXPECT_EQ(textsOf(logLevel.at("options")),
              (std::vector<std::string>{"none", "error", "warning", "info", "debug", "trace"}));
    EXPECT_FALSE(logLevel.get<bool>("readOnly"));
    EXPECT_EQ(logLevel.get<std::string>("description"), "The logging level of the SDK.");

    const TSAnyMap buildNumber = mapOf(properties.at("buildNumber"));
    EXPECT_NE(buildNumber.at("default").peek<int>(), nullptr);  // the default is held signed
    EXPECT_EQ(buildNumber.get<std::string>("type"), "int");
    EXPECT_EQ(buildNumber.get<std::string>("description"), "The build number of the Tessaron SDK.");
    const TSAnyMap isInitialized = mapOf(properties.at("isInitialized"));
    // The registered default is false while the live value is true, so the two fields hold
    // different things.
    EXPECT_FALSE(isInitialized.get<bool>("default"));
    EXPECT_TRUE(isInitialized.get<bool>("value"));  // the current value comes from getValue
    EXPECT_EQ(mapOf(properties.at("tempDirPath")).get<std::string>("value"),
              test::InitializedSdkEnvironment::temporaryDirectory());
    EXPECT_EQ(mapOf(properties.at("versionName")).get<std::string>("description"),
              "The version name of the Tessaron SDK.");
}

TEST_F(TessaronSDKRootTest, TheTemporaryDirectoryMustBeAnExistingDirectory) {
    test::TemporaryDirectory scratch;
    // Restored at the end, so later tests see the environment's directory.
    const std::string original = TessaronSDK::getTemporaryDirectoryPath();

    const std::string nested = scratch.file("a/b");
    // setValue creates no missing directories, not even the missing parent.
    EXPECT_EQ(errorOf(root.setValue("tempDirPath", TSAny(nested))), "Temporary directory does not exist: " + nested);
    EXPECT_FALSE(FileSystem::exists(scratch.file("a")));
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), original);
    ASSERT_TRUE(FileSystem::createDirectory(nested));
    ASSERT_TRUE(root.setValue("tempDirPath", TSAny(nested)).isSuccess());
    EXPECT_EQ(TSAny::convert<std::string>(root.getValue("tempDirPath").value()), nested);

    const std::string file = scratch.file("file.txt");
    ASSERT_TRUE(FileSystem::writeFile(file, reinterpret_cast<const uint8_t*>("x"), 1));
    // An existing plain file is refused with its own message.
    EXPECT_EQ(errorOf(root.setValue("tempDirPath", TSAny(file))), "Temporary directory path is not a directory: " + file);
    EXPECT_EQ(errorOf(root.setValue("tempDirPath", TSAny(""))), "Temporary directory path cannot be empty.");
    // Both refusals left the last accepted path in place.
    EXPECT_EQ(TessaronSDK::getTemporaryDirectoryPath(), nested);

    // Puts back the environment's path through the direct setter.
    ASSERT_TRUE(root.setTemporaryDirectoryPath(original).isSuccess());
}

TEST_F(TessaronSDKRootTest, InitialisationHappensOnceAndDeinitialisationUndoesNothing) {
    // Both the method and the action refuse, even with an empty config.
    EXPECT_EQ(errorOf(root.initialize({})), "TessaronSDK has already been initialized.");
    EXPECT_EQ(errorOf(root.callAction("initialize", {})), "TessaronSDK has already been initialized.");

    // deinitialize succeeds with an empty result but leaves the SDK initialised, so later tests
    // still see it.
    const Result<TSAny> deinitialized = root.callAction("deinitialize", {});
    ASSERT_TRUE(deinitialized.isSuccess()) << errorOf(deinitialized);
    EXPECT_EQ(deinitialized.value().type(), TSAnyType::None);
    EXPECT_TRUE(root.deinitialize().isSuccess());
    EXPECT_TRUE(TessaronSDK::isInitialized());
    EXPECT_TRUE(TSAny::convert<bool>(root.getValue("isInitialized").value()));
}

TEST_F(TessaronSDKRootTest, AssetActionsWorkInTheDirectoriesUnderTheTemporaryDirectory) {
    const std::string temporary = test::InitializedSdkEnvironment::temporaryDirectory();
    for (const char* name : {"system", "user", "output"}) {
        EXPECT_TRUE(FileSystem::isDirectory(temporary + "/" + name)) << name;
    }
    // Paths with an @ prefix map into the asset directories; others, such as plain/a.wav, come
    // back unchanged.
    const auto resolve = [&](const std::string& path) {
        return TSAny::convert<std::string>(root.callAction("resolveFilePath", {{"path", TSAny(path)}}).value());
    };
    EXPECT_EQ(resolve("@user/a.wav"), temporary + "/user/a.wav");
    EXPECT_EQ(resolve("plain/a.wav"), "plain/a.wav");
    // The confined form for paths the library writes: inside the asset directories or refused.
    const std::string canonicalOutput = std::filesystem::canonical(temporary + "/output").string();
    EXPECT_EQ(root.resolveAssetPath("@output/a.wav").value(), canonicalOutput + "/a.wav");
    // A .. step out of the directory, a relative path and an absolute path elsewhere are each
    // refused, and the message echoes the input.
    for (const char* outside : {"@output/../a.wav", "plain/a.wav", "/tmp/a.wav"}) {
        const Result<std::string> refused = root.resolveAssetPath(outside);
        ASSERT_TRUE(refused.isError()) << outside;
        EXPECT_EQ(refused.error().message, std::string("Path is outside the asset directories: ") + outside);
    }
    EXPECT_EQ(errorOf(root.callAction("resolveFilePath", {})), "Missing 'path' parameter.");
    EXPECT_EQ(errorOf(root.callAction("listAssetFiles", {})), "Missing 'path' parameter in listFiles action.");

    // size is the decoded byte count, 5 for "hello", while data travels Base64-encoded.
    const TSAnyMap upload{{"path", TSAny("@output/take.txt")},
                          {"size", TSAny(5u)},
                          {"data", TSAny(Base64::encodeString("hello"))}};
    ASSERT_TRUE(root.callAction("uploadFile", upload).isSuccess());
    // The upload is the only file in the output directory, so the listing has one entry.
    const TSAnyVector listed = TSAny::convert<TSAnyVector>(root.callAction("listAssetFiles", {{"path", TSAny("@output")}}).value());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(mapOf(listed[0]).get<std::string>("name"), "take.txt");
    const TSAnyMap downloaded = mapOf(root.callAction("downloadFile", {{"path", TSAny("@output/take.txt")}}).value());
    EXPECT_EQ(downloaded.get<std::string>("data"), Base64::encodeString("hello"));
    // Deleting the file leaves the output directory empty for other tests.
    ASSERT_TRUE(root.callAction("deleteFile", {{"path", TSAny("@output/take.txt")}}).isSuccess());
    EXPECT_FALSE(FileSystem::exists(temporary + "/output/take.txt"));
}

TEST_F(TessaronSDKRootTest, EnginesAreCreatedThroughTheFactoriesAndDestroyedByIDOrURI) {
    // Without an objectID the root generates one that begins with engine, and the short type Probe
    // resolves through the Probes factory.
    const std::string generated = createEngine({{"type", TSAny("Probe")}});
    EXPECT_EQ(generated.rfind("engine", 0), 0u) << generated;
    // An explicit objectID is used as given, and the fully qualified type works too.
    const std::string named = createEngine({{"objectID", TSAny("mine")}, {"type", TSAny("Probes.Probe")}});
    EXPECT_EQ(named, "mine");
    std::vector<std::string> engines = textsOf(root.getValue("engines").value());
    // Sorted, so the test does not rely on the order of the engines value.
    std::sort(engines.begin(), engines.end());
    EXPECT_EQ(engines, (std::vector<std::string>{generated, "mine"}));

    // destroyEngine accepts the URI, tessaron. followed by the ID, as well as the bare ID.
    ASSERT_TRUE(root.destroyEngine("tessaron." + generated).isSuccess());
    EXPECT_FALSE(isStored(generated));
    ASSERT_TRUE(root.callAction("destroyEngine", {{"engineID", TSAny("mine")}}).isSuccess());
    EXPECT_FALSE(isStored("mine"));
    EXPECT_TRUE(textsOf(root.getValue("engines").value()).empty());
    // A second destroy of the same engine is refused.
    EXPECT_EQ(errorOf(root.destroyEngine("mine")), "Could not find engine with ID: mine");
}

TEST_F(TessaronSDKRootTest, CreateEngineActionReadsItsWholeParameterMap) {
    // The action treats its whole parameter map as the engine config, so the top-level type and
    // the nested config map both reach the engine.
    const Result<TSAny> created = root.callAction(
        "createEngine", {{"type", TSAny("Probe")}, {"config", TSAny(TSAnyMap{{"gain", TSAny(2)}})}});
    ASSERT_TRUE(created.isSuccess()) << errorOf(created);
    const std::string id = TSAny::convert<std::string>(created.value());
    auto* engine = dynamic_cast<test::ProbeEngine*>(*TessaronObjectStore::getInstance().findObjectByID(id));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->configuration.get<int>("gain"), 2);
    // The engine reports its fully qualified type, although it was created with the short one.
    EXPECT_EQ(mapOf(engine->callAction("getState", {}).value()).get<std::string>("type"), "Probes.Probe");
    ASSERT_TRUE(root.destroyEngine(id).isSuccess());

    // type must sit at the top level of the parameters; inside config it is not found.
    EXPECT_EQ(errorOf(root.callAction("createEngine", {{"config", TSAny(TSAnyMap{{"type", TSAny("Probe")}})}})),
              "Could not create engine: The provided engine config does not contain a type field.");
    EXPECT_EQ(errorOf(root.callAction("createEngine", {{"type", TSAny("Nope")}})),
              "Could not create engine: Could not create engine with type \"Nope\".");
    EXPECT_EQ(errorOf(root.callAction("destroyEngine", {})), "Missing 'engineID' parameter in destroyEngine action.");
    EXPECT_EQ(errorOf(root.callAction("destroyEngine", {{"engineID", TSAny("ghost")}})),
              "Could not find engine with ID: ghost");
}

TEST_F(TessaronSDKRootTest, DestroyEngineRefusesEveryObjectThatIsNotAnEngineOfTheRoot) {
    // tessaron -> engine -> {node, inner engine};  tessaron -> extension
    const std::string engineID = createEngine({{"type", TSAny("Probe")}});
    TessaronObject* engine = *TessaronObjectStore::getInstance().findObjectByID(engineID);
    const Result<TessaronObject*> node = TessaronObjectFactory::createNode({{"type", TSAny("Widget")}}, engine);
    ASSERT_TRUE(node.isSuccess());
    std::unique_ptr<TessaronObject> ownedNode(node.value());
    // A stack object parented to the engine and stored by hand, so it must be removed from the
    // store before it goes out of scope.
    test::ProbeEngine inner("inner", {});
    inner.setParentObject(engine);
    TessaronObjectStore::getInstance().addObject(&inner);
    // Registering adds the extension below the root, findable by ID and by its tessaron. URI.
    ExtensionManager::getInstance().registerExtension(std::make_shared<test::ScriptedExtension>("rootTestExtension", nullptr));

    // The targets are the root itself, a node, a nested engine and an extension, each by URI and
    // by ID where it has one; none is a direct engine child of the root.
    for (const std::string& target : {std::string("tessaron"), ownedNode->getURI(), ownedNode->getObjectID(),
                                      inner.getURI(), std::string("inner"), std::string("rootTestExtension"),
                                      std::string("tessaron.rootTestExtension")}) {
        EXPECT_EQ(errorOf(root.destroyEngine(target)), "Could not find engine with ID: " + target);
    }
    // Every refusal left its object in the store.
    EXPECT_TRUE(isStored("tessaron"));
    EXPECT_TRUE(isStored(ownedNode->getObjectID()));
    EXPECT_TRUE(isStored("inner"));
    EXPECT_TRUE(isStored("rootTestExtension"));
    // The hand-stored inner engine and the owned node are released before the engine they hang
    // under is destroyed.
    TessaronObjectStore::getInstance().removeObject(&inner);
    ownedNode.reset();
    ASSERT_TRUE(root.destroyEngine(engineID).isSuccess());
}

TEST_F(TessaronSDKRootTest, TypeListingsComeFromTheRegisteredFactories) {
    // The built-in engine types come first, in this order, followed by the Probes factory's.
    EXPECT_EQ(textsOf(root.callAction("getEngineTypes", {}).value()),
              (std::vector<std::string>{"Tessaron.Offline", "Tessaron.Realtime", "Tessaron.Manual",
                                        "Tessaron.WebSocket", "Probes.Probe"}));
    // The built-in catalogue's records aside (it has a test of its own), only the widget.
    std::vector<TSAnyMap> records;
    for (const TSAny& type : TSAny::convert<TSAnyVector>(root.callAction("getNodeTypes", {}).value())) {
        if (mapOf(type).get<std::string>("namespace") != "Tessaron") {
            records.push_back(mapOf(type));
        }
    }
    ASSERT_EQ(records.size(), 1u);
    const TSAnyMap& record = records[0];
    EXPECT_EQ(record.get<std::string>("namespace"), "Widgets");
    EXPECT_EQ(record.get<std::string>("fqType"), "Widgets.Widget");
    // Here displayName is the type, then "by", then the namespace.
    EXPECT_EQ(record.get<std::string>("displayName"), "Widget by Widgets");
}

TEST_F(TessaronSDKRootTest, ActionDescriptionsCarryTheirExactTexts) {
    // carriesName says whether a parameter's description repeats its own name; initialize's
    // directory parameters do not.
    struct Parameter {
        std::string name;
        std::string type;
        bool isOptional;
        std::string description;
        bool carriesName;
    };
    struct Action {
        std::string name;
        std::string description;
        std::vector<Parameter> parameters;
    };
    const std::vector<Action> actions = {
        {"createEngine", "Creates a new audio engine with the provided configuration.",
         {{"config", "object", false, "The configuration for the engine.", true}}},
        {"deinitialize", "Deinitializes the Tessaron SDK.", {}},
        {"deleteFile", "Deletes a file.", {{"path", "string", false, "The path of the file to delete.", true}}},
        {"destroyEngine", "Destroys the audio engine with the given ObjectID.",
         {{"engineID", "string", false, "The ObjectID of the engine to destroy.", true}}},
        {"downloadFile", "Downloads a file.", {{"path", "string", false, "The path of the file to download.", true}}},
        {"getEngineTypes", "Returns the list of all registered engine types.", {}},
        {"getNodeTypes", "Returns the list of all registered node types.", {}},
        {"initialize", "Initializes the Tessaron SDK with the provided configuration.",
         {{"extensions", "object", true, "The list of extensions to load with their configurations.", true},
          {"outputAssetsDirPath", "string", true, "The path to the output assets directory.", false},
          {"systemAssetsDirPath", "string", true, "The path to the system assets directory.", false},
          {"tempDirPath", "string", true, "The path to the temporary directory.", false},
          {"userAssetsDirPath", "string", true, "The path to the user assets directory.", false}}},
        {"listAssetFiles", "Returns a list of all asset files available in the assets directory.",
         {{"path", "string", false, "The path of the directory whose files are listed.", true}}},
        {"resolveFilePath", "Resolves a file path using the asset manager.",
         {{"path", "string", false, "The path of the file to resolve.", true}}},
        {"uploadFile", "Uploads a file.",
         {{"data", "string", false, "The base 64 encoded data of the file to upload.", true},
          {"path", "string", false, "The path of the file to upload.", true},
          {"size", "int", false, "The size of the file to upload in bytes.", true}}},
    };
    const TSAnyMap described = mapOf(root.callAction("getActions", {}).value());
    std::vector<std::string> names;
    for (const Action& action : actions) {
        names.push_back(action.name);
        const TSAnyMap description = mapOf(described.at(action.name));
        // Each action description has exactly these three keys.
        EXPECT_EQ(keysOf(description), (std::vector<std::string>{"description", "name", "parameters"})) << action.name;
        EXPECT_EQ(description.get<std::string>("description"), action.description);
        const TSAnyMap parameters = description.get<TSAnyMap>("parameters");
        std::vector<std::string> parameterNames;
        for (const Parameter& parameter : action.parameters) {
            parameterNames.push_back(parameter.name);
            const TSAnyMap declared = mapOf(parameters.at(parameter.name));
            EXPECT_EQ(declared.get<std::string>("type"), parameter.type) << action.name << "." << parameter.name;
            EXPECT_EQ(declared.get<bool>("isOptional"), parameter.isOptional) << action.name << "." << parameter.name;
            EXPECT_EQ(declared.get<std::string>("description"), parameter.description);
            // The name key is checked both ways: present when expected and absent otherwise.
            EXPECT_EQ(declared.hasKey("name"), parameter.carriesName) << action.name << "." << parameter.name;
            if (parameter.carriesName) {
                EXPECT_EQ(declared.get<std::string>("name"), parameter.name);
            }
        }
        // Parameter keys must match exactly and in the listed order, so no extra parameter goes
        // unnoticed.
        EXPECT_EQ(keysOf(parameters), parameterNames) << action.name;
    }
    // The actions must be exactly those listed, in key order.
    EXPECT_EQ(keysOf(described), names);
    EXPECT_TRUE(TSAny::convert<bool>(root.getValue("hasActions").value()));
}

} // namespace
} // namespace tessaron
