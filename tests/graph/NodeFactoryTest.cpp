/*
 * Tests NodeFactory through EmptyFactory, a subclass that only supplies a name. Each test
 * registers NodeTypeInfo records paired with creator lambdas, then checks what getNodeTypes lists
 * and what createNode builds. The cases cover lookup by exact bare type name, re-registration that
 * replaces an entry, a configuration passed through unchanged, and null results and exceptions
 * from creators reaching the caller. A global environment sets up the SDK before any test runs.
 */
#include "tessaron/graph/NodeFactory.h"

#include "support/InitializedSdkEnvironment.h"
#include "support/ProbeNodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaron {
namespace {

using test::ProbeNode;

// Registered during static initialization; gtest takes ownership of the environment and sets it up
// before the first test.
[[maybe_unused]] const auto* const nodeFactoryTestSdk = ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

class EmptyFactory : public NodeFactory {
public:
    std::string getName() override { return "Empty"; }
};

// The namespace is fixed to the factory's name, so only the type and display name vary between
// records.
NodeTypeInfo record(const std::string& type, const std::string& displayName) {
    NodeTypeInfo info;
    info.nameSpace = "Empty";
    info.type = type;
    info.displayName = displayName;
    return info;
}

TEST(NodeFactory, ANewFactoryListsNothingAndBuildsNothing) {
    EmptyFactory factory;
    EXPECT_TRUE(factory.getNodeTypes().empty());
    EXPECT_EQ(factory.createNode("Gain", {}), nullptr);
    // An empty type name also yields null rather than an error.
    EXPECT_EQ(factory.createNode("", {}), nullptr);
}

TEST(NodeFactory, RegisteringATypeAgainReplacesItsRecordAndItsCreator) {
    EmptyFactory factory;
    int firstCalls = 0;
    int secondCalls = 0;
    factory.registerNode(record("Gain", "Gain"), [&](const TSAnyMap&) -> Node* {
        ++firstCalls;
        return new ProbeNode();
    });
    // Same type name registered again: the list keeps one entry with the new display name, and
    // only the second creator runs.
    factory.registerNode(record("Gain", "Gain Two"), [&](const TSAnyMap&) -> Node* {
        ++secondCalls;
        return new ProbeNode();
    });

    const auto types = factory.getNodeTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].displayName, "Gain Two");
    std::unique_ptr<Node> node(factory.createNode("Gain", {}));
    EXPECT_NE(node, nullptr);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
}

TEST(NodeFactory, KnowsBareTypeNamesOnlyAndExactly) {
    EmptyFactory factory;
    factory.registerNode(record("Gain", "Gain"), [](const TSAnyMap&) -> Node* { return new ProbeNode(); });
    // Each name differs from "Gain" by a namespace prefix, a changed case, a trailing space or a
    // leading dot, and each must miss.
    for (const char* name : {"Empty.Gain", "gain", "Gain ", ".Gain"}) {
        EXPECT_EQ(factory.createNode(name, {}), nullptr) << name;
    }
}

TEST(NodeFactory, PassesTheConfigurationUnchangedAndANullFromTheCreatorThrough) {
    EmptyFactory factory;
    factory.registerNode(record("Probe", "Probe"), [](const TSAnyMap& config) -> Node* { return new ProbeNode(config); });
    factory.registerNode(record("Nothing", "Nothing"), [](const TSAnyMap&) -> Node* { return nullptr; });

    // A float and a nested map are compared through their JSON form, so the whole structure has to
    // arrive intact.
    const TSAnyMap config{{"gain", TSAny(0.5f)}, {"nested", TSAny(TSAnyMap{{"a", TSAny(1)}})}};
    std::unique_ptr<Node> built(factory.createNode("Probe", config));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(TSAnyMap::mapToJson(static_cast<ProbeNode&>(*built).configuration), TSAnyMap::mapToJson(config));
    std::unique_ptr<Node> fromEmpty(factory.createNode("Probe", {}));
    EXPECT_TRUE(static_cast<ProbeNode&>(*fromEmpty).configuration.empty());

    // The null from the creator is returned as is, and the type stays registered, so two entries
    // are still listed.
    EXPECT_EQ(factory.createNode("Nothing", config), nullptr);
    EXPECT_EQ(factory.getNodeTypes().size(), 2u);
}

TEST(NodeFactory, ExceptionsOfACreatorReachTheCaller) {
    EmptyFactory factory;
    factory.registerNode(record("Broken", "Broken"), [](const TSAnyMap& config) -> Node* {
        // Reading the absent key throws std::out_of_range, which createNode lets pass to the
        // caller.
        return new ProbeNode(config.get<TSAnyMap>("missing"));
    });
    EXPECT_THROW(factory.createNode("Broken", {}), std::out_of_range);
}

} // namespace
} // namespace tessaron
