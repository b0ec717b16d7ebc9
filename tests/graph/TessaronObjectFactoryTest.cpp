/*
 * Tests how TessaronObjectFactory registers node and engine factories and builds objects from a
 * TSAnyMap request. The fixture registers the probe factories once per suite in SetUpTestSuite,
 * and the registry is shared by every test here. Each request's type is split at its first dot
 * into a factory name and a type name. A bare name (or one with an empty prefix) is offered to
 * each factory in registration order until one returns non-null. Successful requests return a raw
 * pointer to an object already registered in TessaronObjectStore; the helpers wrap it in a
 * unique_ptr so it is destroyed when the test ends. Object IDs are taken from the request or else
 * numbered by the store.
 */
#include "tessaron/graph/TessaronObjectFactory.h"

#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/sdk/TessaronSDK.h"

#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeEngines.h"
#include "support/ProbeNodes.h"
#include "support/ValueInspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;
using test::errorOf;
using test::ProbeEngine;
using test::ProbeEngineFactory;
using test::ProbeNode;
using test::ProbeNodeFactory;

[[maybe_unused]] const auto* const tessaronObjectFactoryTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// rfind with position 0 can only match at the start, so it acts as a starts-with test. The rest is
// parsed as a number: "node17" with prefix "node" gives 17. std::stoul throws if no digits follow.
unsigned int numberAfter(const std::string& prefix, const std::string& id) {
    EXPECT_EQ(id.rfind(prefix, 0), 0u) << id;
    return static_cast<unsigned int>(std::stoul(id.substr(prefix.size())));
}

// Factory lists after initialisation and set-up, in registration order:
//   nodes:   Tessaron (built-in), Alpha {Level, Mute; declines Decline}, Beta {Level, Delay, Decline, Dotted.Name}
//   engines: Tessaron (built-in: Offline, Realtime, Manual),
//            One {lists Probe, Shared; builds also Hidden; declines Other},
//            Two {lists Shared, Other}, Unlisted {lists nothing, builds Quiet}
class TessaronObjectFactoryTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The factories added here stay registered, so every
    // test sees the lists described above in this order.
    static void SetUpTestSuite() {
        TessaronObjectFactory::addNodeFactory(std::make_shared<ProbeNodeFactory>(
            "Alpha", std::vector<std::string>{"Level", "Mute"}, std::vector<std::string>{"Decline"}));
        TessaronObjectFactory::addNodeFactory(std::make_shared<ProbeNodeFactory>(
            "Beta", std::vector<std::string>{"Level", "Delay", "Decline", "Dotted.Name"}));
        // The engine factories are kept in statics so that tests can read askedTypes, the bare
        // type names each one was asked to build.
        engineOne = std::make_shared<ProbeEngineFactory>("One", std::vector<std::string>{"Probe", "Shared"},
                                                         std::vector<std::string>{"Probe", "Shared", "Hidden"});
        engineTwo = std::make_shared<ProbeEngineFactory>("Two", std::vector<std::string>{"Shared", "Other"},
                                                         std::vector<std::string>{"Shared", "Other"});
        TessaronObjectFactory::addAudioEngineFactory(engineOne);
        TessaronObjectFactory::addAudioEngineFactory(engineTwo);
        TessaronObjectFactory::addAudioEngineFactory(std::make_shared<UnlistedEngineFactory>());
    }

    // Clears what the engine factories were asked during earlier tests. The engine test also calls
    // this before each of its cases.
    void SetUp() override {
        engineOne->askedTypes.clear();
        engineTwo->askedTypes.clear();
    }

    // Lists nothing: the base's getEngineTypes.
    class UnlistedEngineFactory : public AudioEngineFactory {
    public:
        std::string getName() override { return "Unlisted"; }
        // Builds only "Quiet" and returns null for any other type. Because the ProbeEngine is
        // built directly and not through a ProbeEngineFactory, builtBy is left empty.
        TessaronObject* createEngine(const std::string& id, const std::string& type, const TSAnyMap& config) override {
            return type == "Quiet" ? new ProbeEngine(id, config) : nullptr;
        }
    };

    // A failed request is recorded as a test failure without stopping the test. The helper then
    // returns null, and it also returns null when the object built is not a ProbeNode.
    static std::unique_ptr<ProbeNode> createNode(const TSAnyMap& config, TessaronObject* parent = nullptr) {
        const Result<TessaronObject*> created = TessaronObjectFactory::createNode(config, parent);
        EXPECT_TRUE(created.isSuccess()) << errorOf(created);
        return std::unique_ptr<ProbeNode>(created.isSuccess() ? dynamic_cast<ProbeNode*>(created.value()) : nullptr);
    }

    static std::unique_ptr<ProbeEngine> createEngine(const TSAnyMap& config) {
        const Result<TessaronObject*> created = TessaronObjectFactory::createEngine(config);
        EXPECT_TRUE(created.isSuccess()) << errorOf(created);
        return std::unique_ptr<ProbeEngine>(created.isSuccess() ? dynamic_cast<ProbeEngine*>(created.value()) : nullptr);
    }

    // Declared static inline so they are defined in the class and shared by SetUpTestSuite, SetUp
    // and every test.
    static inline std::shared_ptr<ProbeEngineFactory> engineOne;
    static inline std::shared_ptr<ProbeEngineFactory> engineTwo;
};

TEST_F(TessaronObjectFactoryTest, NodeTypeIDsChooseTheFactoryByNamespaceOrAskEveryFactoryInOrder) {
    struct Case {
        TSAnyMap request;
        std::string builtBy;
        std::string fullType;
    };
    // ".Level" has an empty prefix, so it is treated like the bare "Level" and Alpha, registered
    // first, builds it. "Beta.Dotted.Name" splits at its first dot into factory Beta and type
    // "Dotted.Name". A present objectSubtype takes precedence over type.
    const std::vector<Case> cases = {
        {{{"type", TSAny("Level")}}, "Alpha", "Alpha.Level"},
        {{{"type", TSAny("Beta.Level")}}, "Beta", "Beta.Level"},
        {{{"type", TSAny(".Level")}}, "Alpha", "Alpha.Level"},
        {{{"type", TSAny("Decline")}}, "Beta", "Beta.Decline"},  // Alpha answers null
        {{{"type", TSAny("Beta.Dotted.Name")}}, "Beta", "Beta.Dotted.Name"},
        {{{"type", TSAny("Dotted.Name")}}, "", ""},  // namespace "Dotted": no such factory
        {{{"objectSubtype", TSAny("Beta.Delay")}, {"type", TSAny("Alpha.Level")}}, "Beta", "Beta.Delay"},
    };
    TessaronSDK& root = TessaronSDK::getInstance();
    for (const Case& c : cases) {
        // The request's JSON form is used only to label failure messages.
        const std::string request = TSAnyMap::mapToJson(c.request);
        const Result<TessaronObject*> created = TessaronObjectFactory::createNode(c.request, &root);
        if (c.builtBy.empty()) {
            EXPECT_EQ(errorOf(created), "Could not create node with type \"Dotted.Name\".") << request;
            continue;
        }
        ASSERT_TRUE(created.isSuccess()) << request << ": " << errorOf(created);
        std::unique_ptr<ProbeNode> node(dynamic_cast<ProbeNode*>(created.value()));
        ASSERT_NE(node, nullptr) << request;
        EXPECT_EQ(node->builtBy, c.builtBy) << request;
        EXPECT_EQ(node->getType(), c.fullType) << request;
        EXPECT_EQ(TSAny::convert<std::string>(node->getValue("type").value()), c.fullType) << request;
        EXPECT_EQ(node->getObjectSubtype(), c.fullType) << request;
        EXPECT_EQ(node->getParentObject(), &root) << request;
        // A created node is already in the store, reachable by its URI, before the caller does
        // anything with it.
        EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByURI(node->getURI()), node.get()) << request;
        // No ID was given in these requests, so each one must be "node" followed by a
        // store-assigned number.
        numberAfter("node", node->getObjectID());
    }
}

TEST_F(TessaronObjectFactoryTest, NodeRequestsAreRefusedWithExactTexts) {
    struct Case {
        TSAnyMap request;
        std::string error;
        std::string log;
    };
    // An integer type is read as its text, so 5 is reported as "5". A type or objectSubtype that
    // cannot be read as a string is logged and then reported as missing. An unreadable
    // objectSubtype does not fall back to a valid type. Input and output nodes have their own
    // refusal, while Tessaron.GraphInput is simply an unknown type.
    const std::vector<Case> cases = {
        {{}, "Node type not provided in configuration.", ""},
        {{{"type", TSAny("Other.Gain")}}, "Could not create node with type \"Other.Gain\".", ""},
        {{{"type", TSAny("gain")}}, "Could not create node with type \"gain\".", ""},
        {{{"type", TSAny(5)}}, "Could not create node with type \"5\".", ""},
        {{{"type", TSAny(TSAnyMap())}},
         "Node type not provided in configuration.",
         "[TessaronObjectFactory] Could not cast object subtype to string."},
        {{{"objectSubtype", TSAny(TSAnyVector())}, {"type", TSAny("Level")}},
         "Node type not provided in configuration.",
         "[TessaronObjectFactory] Could not cast object subtype to string."},
        {{{"type", TSAny("Tessaron.InputNode")}}, "Cannot create input or output nodes using this method.", ""},
        {{{"type", TSAny("Tessaron.OutputNode")}}, "Cannot create input or output nodes using this method.", ""},
        {{{"type", TSAny("Tessaron.GraphInput")}}, "Could not create node with type \"Tessaron.GraphInput\".", ""},
    };
    for (const Case& c : cases) {
        // Trace level captures every message, so the empty cases prove that a refusal logs nothing
        // unless a cast failed.
        CapturingLogDestination capture(LogLevel::Trace);
        const std::size_t objectsBefore = TessaronObjectStore::getInstance().getAllObjects().size();
        EXPECT_EQ(errorOf(TessaronObjectFactory::createNode(c.request, nullptr)), c.error)
            << TSAnyMap::mapToJson(c.request);
        // A refused request leaves no object behind in the store.
        EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), objectsBefore);
        if (c.log.empty()) {
            EXPECT_TRUE(capture.messages().empty()) << TSAnyMap::mapToJson(c.request);
        } else {
            EXPECT_EQ(capture.messages(), std::vector<std::string>{c.log});
        }
    }
}

TEST_F(TessaronObjectFactoryTest, NodeIDsComeFromTheMapOrFromTheStoreAndRefusalsUseNumbersUp) {
    // objectID takes precedence over id, and a numeric id such as 42 becomes the text "42".
    auto given = createNode({{"objectID", TSAny("mixer")}, {"id", TSAny("ignored")}, {"type", TSAny("Level")}});
    EXPECT_EQ(given->getObjectID(), "mixer");
    auto byId = createNode({{"id", TSAny(42)}, {"type", TSAny("Level")}});
    EXPECT_EQ(byId->getObjectID(), "42");

    CapturingLogDestination capture(LogLevel::Warning);
    // An unreadable objectID is logged and does not fall back to the valid "id" key. The node gets
    // a store-numbered ID instead.
    auto unreadable = createNode({{"objectID", TSAny(TSAnyVector())}, {"id", TSAny("valid")}, {"type", TSAny("Level")}});
    EXPECT_TRUE(capture.contains("[TessaronObjectFactory] Could not cast object ID to string."));
    const unsigned int first = numberAfter("node", unreadable->getObjectID());

    EXPECT_TRUE(TessaronObjectFactory::createNode({{"type", TSAny("Nope")}}, nullptr).isError());
    EXPECT_TRUE(TessaronObjectFactory::createNode({}, nullptr).isError());
    auto afterRefusals = createNode({{"type", TSAny("Alpha.Mute")}});  // bare "Mute" is the built-in one
    // Both refused requests still used up an ID number, so the next node gets first + 3 and not
    // first + 1.
    EXPECT_EQ(numberAfter("node", afterRefusals->getObjectID()), first + 3);
}

TEST_F(TessaronObjectFactoryTest, NodeConfigurationComesFromTheFirstKeyPresent) {
    const TSAnyMap map{{"gain", TSAny(2)}};
    // "configuration" is read in preference to "config", even when both keys are present.
    auto fromLong = createNode({{"type", TSAny("Level")}, {"configuration", TSAny(map)}, {"config", TSAny(TSAnyMap())}});
    EXPECT_EQ(fromLong->configuration.get<int>("gain"), 2);
    auto fromShort = createNode({{"type", TSAny("Level")}, {"config", TSAny(map)}, {"other", TSAny(1)}});
    EXPECT_EQ(fromShort->configuration.get<int>("gain"), 2);

    struct Case {
        const char* key;
        const char* log;
    };
    for (const Case& c : {Case{"configuration", "Could not cast node configuration to map."},
                          Case{"config", "Could not cast node config to map."}}) {
        CapturingLogDestination capture(LogLevel::Warning);
        // A configuration value that is not a map is logged as an error and leaves the node's
        // configuration empty. A valid "config" alongside it is not used.
        TSAnyMap request{{"type", TSAny("Level")}, {c.key, TSAny(3)}};
        if (std::string(c.key) == "configuration") {
            request.set("config", TSAny(map));  // not looked at
        }
        auto node = createNode(request);
        EXPECT_TRUE(node->configuration.empty()) << c.key;
        // Exactly one entry is expected, and at Error level, even though the capture accepts
        // Warning and above.
        EXPECT_EQ(capture.entries(), (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::Error, c.log}}));
    }
}

TEST_F(TessaronObjectFactoryTest, NodeTypesListEachFactorysRecordsInRegistrationOrder) {
    const std::vector<NodeTypeInfo> types = TessaronObjectFactory::getNodeTypes();
    std::vector<std::string> namespaces;
    std::vector<std::string> fullTypes;
    // The built-in Tessaron types are skipped. A namespace is recorded only when it differs from
    // the previous entry's, so a factory's types must be listed together for the result to read
    // Alpha then Beta.
    for (const NodeTypeInfo& info : types) {
        if (info.nameSpace == "Tessaron") {
            continue;  // the built-in catalogue has a test of its own
        }
        if (namespaces.empty() || namespaces.back() != info.nameSpace) {
            namespaces.push_back(info.nameSpace);
        }
        fullTypes.push_back(info.getFQTypeName());
    }
    EXPECT_EQ(namespaces, (std::vector<std::string>{"Alpha", "Beta"}));
    // Only the order of the factories is checked; the entries are sorted because the order within
    // a factory is not. Alpha.Decline is listed even though Alpha declines to build it.
    std::sort(fullTypes.begin(), fullTypes.end());
    EXPECT_EQ(fullTypes, (std::vector<std::string>{"Alpha.Decline", "Alpha.Level", "Alpha.Mute", "Beta.Decline",
                                                   "Beta.Delay", "Beta.Dotted.Name", "Beta.Level"}));
}

TEST_F(TessaronObjectFactoryTest, ASecondFactoryOfATakenNameIsIgnoredWithAWarning) {
    const std::size_t nodeTypes = TessaronObjectFactory::getNodeTypes().size();
    const std::vector<std::string> engineTypes = TessaronObjectFactory::getEngineTypes();
    CapturingLogDestination capture(LogLevel::Warning);

    // A second factory with a taken name is ignored, and this includes the built-in Tessaron name,
    // with one warning for each attempt.
    TessaronObjectFactory::addNodeFactory(std::make_shared<ProbeNodeFactory>("Alpha", std::vector<std::string>{"New"}));
    TessaronObjectFactory::addNodeFactory(std::make_shared<ProbeNodeFactory>("Tessaron", std::vector<std::string>{"New"}));
    TessaronObjectFactory::addAudioEngineFactory(std::make_shared<ProbeEngineFactory>(
        "Two", std::vector<std::string>{"New"}, std::vector<std::string>{"New"}));

    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"[TessaronObjectFactory] Node factory with Alpha prefix has been already added.",
                                        "[TessaronObjectFactory] Node factory with Tessaron prefix has been already added.",
                                        "[TessaronObjectFactory] Audio engine factory with Two prefix has been already added."}));
    EXPECT_EQ(TessaronObjectFactory::getNodeTypes().size(), nodeTypes);
    EXPECT_EQ(TessaronObjectFactory::getEngineTypes(), engineTypes);
    // The ignored Alpha factory's "New" type never became buildable.
    EXPECT_TRUE(TessaronObjectFactory::createNode({{"type", TSAny("New")}}, nullptr).isError());
}

TEST_F(TessaronObjectFactoryTest, EngineTypesListEachFactorysNamesWithItsPrefix) {
    // Each factory's listed types are given with its prefix, in registration order. Unlisted lists
    // nothing, and One's buildable "Hidden" does not appear.
    EXPECT_EQ(TessaronObjectFactory::getEngineTypes(),
              (std::vector<std::string>{"Tessaron.Offline", "Tessaron.Realtime", "Tessaron.Manual",
                                        "Tessaron.WebSocket", "One.Probe", "One.Shared", "Two.Shared", "Two.Other"}));
}

TEST_F(TessaronObjectFactoryTest, EngineTypeIDsChooseTheFactoryAndANullAnswerPassesToTheNext) {
    struct Case {
        std::string requested;
        std::string builtBy;
        std::string fullType;
        std::vector<std::string> askedOfOne;
        std::vector<std::string> askedOfTwo;
    };
    // "Other" is first offered to One, which declines (its askedTypes records it), and then to
    // Two, which builds it. A prefixed request such as "Two.Shared" asks only the named factory.
    // "One.Hidden" is built although One never lists it.
    const std::vector<Case> cases = {
        {"Shared", "One", "One.Shared", {"Shared"}, {}},
        {"Two.Shared", "Two", "Two.Shared", {}, {"Shared"}},
        {"Other", "Two", "Two.Other", {"Other"}, {"Other"}},
        {"One.Hidden", "One", "One.Hidden", {"Hidden"}, {}},
        {"Unlisted.Quiet", "", "Unlisted.Quiet", {}, {}},
    };
    TessaronSDK& root = TessaronSDK::getInstance();
    for (const Case& c : cases) {
        // Resets askedTypes so that each case sees only its own request.
        SetUp();
        const TSAnyMap config{{"rate", TSAny(48000)}};
        auto engine = createEngine({{"type", TSAny(c.requested)}, {"config", TSAny(config)}});
        ASSERT_NE(engine, nullptr) << c.requested;
        EXPECT_EQ(engine->builtBy, c.builtBy) << c.requested;
        EXPECT_EQ(TSAny::convert<std::string>(engine->getValue("type").value()), c.fullType) << c.requested;
        EXPECT_EQ(engine->getObjectSubtype(), c.fullType) << c.requested;
        EXPECT_EQ(engine->getParentObject(), &root) << c.requested;
        // Engine URIs are "tessaron." followed by the object ID.
        EXPECT_EQ(engine->getURI(), "tessaron." + engine->getObjectID());
        EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByID(engine->getObjectID()), engine.get());
        // The nested "config" map is handed to the engine as its configuration.
        EXPECT_EQ(engine->configuration.get<int>("rate"), 48000);
        EXPECT_EQ(engineOne->askedTypes, c.askedOfOne) << c.requested;
        EXPECT_EQ(engineTwo->askedTypes, c.askedOfTwo) << c.requested;
        numberAfter("engine", engine->getObjectID());
    }
}

TEST_F(TessaronObjectFactoryTest, EngineRequestsAreRefusedWithExactTexts) {
    struct Case {
        TSAnyMap request;
        std::string error;
    };
    // A type found only inside config does not count. Names are case-sensitive. A prefix limits
    // the request to that factory, and Two cannot build Probe. An ID that is already taken in the
    // store is refused before any factory is asked.
    const std::vector<Case> cases = {
        {{}, "The provided engine config does not contain a type field."},
        {{{"config", TSAny(TSAnyMap{{"type", TSAny("Shared")}})}},
         "The provided engine config does not contain a type field."},
        {{{"type", TSAny("Nope")}}, "Could not create engine with type \"Nope\"."},
        {{{"type", TSAny("shared")}}, "Could not create engine with type \"shared\"."},
        {{{"type", TSAny("Two.Probe")}}, "Could not create engine with type \"Two.Probe\"."},
        {{{"objectID", TSAny("tessaron")}, {"type", TSAny("Shared")}}, "An engine with ID \"tessaron\" already exists."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(TessaronObjectFactory::createEngine(c.request)), c.error) << TSAnyMap::mapToJson(c.request);
    }
    // The first engine keeps the ID "taken" registered while the second request is made. That
    // request would otherwise succeed, since Other is buildable.
    auto existing = createEngine({{"type", TSAny("Shared")}, {"id", TSAny("taken")}});
    EXPECT_EQ(errorOf(TessaronObjectFactory::createEngine({{"type", TSAny("Other")}, {"id", TSAny("taken")}})),
              "An engine with ID \"taken\" already exists.");
}

} // namespace
} // namespace tessaron
