#include "tessaron/core/TessaronObject.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include "support/CapturingLogDestination.h"
#include "support/CostRatio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Records "added <id>" / "removed <id>" and keeps itself registered for its lifetime.
class RecordingDelegate : public TessaronObjectStoreDelegate {
public:
    RecordingDelegate() { TessaronObjectStore::getInstance().addDelegate(this); }
    ~RecordingDelegate() override { TessaronObjectStore::getInstance().removeDelegate(this); }

    void onObjectAdded(TessaronObject* object) override { notices.push_back("added " + object->getObjectID()); }
    void onObjectRemoved(TessaronObject* object) override { notices.push_back("removed " + object->getObjectID()); }

    std::vector<std::string> notices;
};

std::unique_ptr<TessaronObject> makeObject(const std::string& type, const std::string& id,
                                           TessaronObject* parent = nullptr) {
    auto object = std::make_unique<TessaronObject>(type);
    object->setObjectID(id);
    object->setParentObject(parent);
    return object;
}

class TessaronObjectStoreTest : public testing::Test {
protected:
    TessaronObjectStore& store = TessaronObjectStore::getInstance();
    // Parentless objects other than the root are warned about; every test starts with a root.
    std::unique_ptr<TessaronObject> root = makeObject("tessaron", "tessaron");

    void SetUp() override { store.addObject(root.get()); }
};

TEST_F(TessaronObjectStoreTest, AnObjectWithoutIDIsRefusedAndNoDelegateHearsOfIt) {
    test::CapturingLogDestination log;
    RecordingDelegate delegate;
    auto nameless = makeObject("node", "", root.get());
    store.addObject(nameless.get());
    EXPECT_TRUE(log.contains("[TessaronObjectStore] Cannot add object with empty ID."));
    EXPECT_EQ(store.getAllObjects().size(), 1u);
    EXPECT_TRUE(delegate.notices.empty());
}

TEST_F(TessaronObjectStoreTest, AddingTheSameObjectTwiceKeepsOneEntryAndNotifiesOnce) {
    RecordingDelegate delegate;
    auto engine = makeObject("engine", "engine1", root.get());
    store.addObject(engine.get());
    store.addObject(engine.get());
    EXPECT_EQ(store.getAllObjects().size(), 2u);
    EXPECT_EQ(delegate.notices, std::vector<std::string>{"added engine1"});
}

TEST_F(TessaronObjectStoreTest, DestroyingAnObjectRemovesItsDescendantsDeepestFirst) {
    // tessaron -> engine1 -> graph1 -> {nodeA, nodeB}
    auto engine = makeObject("engine", "engine1", root.get());
    auto graph = makeObject("graph", "graph1", engine.get());
    auto nodeA = makeObject("node", "nodeA", graph.get());
    auto nodeB = makeObject("node", "nodeB", graph.get());
    for (auto* object : {engine.get(), graph.get(), nodeA.get(), nodeB.get()}) {
        store.addObject(object);
    }
    RecordingDelegate delegate;
    engine.reset();
    graph->setParentObject(nullptr);

    ASSERT_EQ(delegate.notices.size(), 4u);
    std::vector<std::string> nodes(delegate.notices.begin(), delegate.notices.begin() + 2);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"removed nodeA", "removed nodeB"}));
    EXPECT_EQ(delegate.notices[2], "removed graph1");
    EXPECT_EQ(delegate.notices[3], "removed engine1");
    EXPECT_EQ(store.getAllObjects(), std::vector<TessaronObject*>{root.get()});

    // The children left the store but live on; removing them again still tells the delegates, and
    // answers that they were not there.
    delegate.notices.clear();
    EXPECT_FALSE(store.removeObject(nodeA.get()));
    EXPECT_EQ(delegate.notices, std::vector<std::string>{"removed nodeA"});
}

TEST_F(TessaronObjectStoreTest, URILookupFallsBackToTheIDAndMissesAnswerNothing) {
    auto engine = makeObject("engine", "engine1", root.get());
    auto graph = makeObject("graph", "graph2", engine.get());
    store.addObject(engine.get());
    store.addObject(graph.get());

    EXPECT_EQ(store.findObjectByURI("tessaron.engine1"), engine.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine1.graph2"), graph.get());
    EXPECT_EQ(store.findObjectByURI("engine1"), engine.get());
    EXPECT_EQ(store.findObjectByURI("tessaron"), root.get());
    EXPECT_EQ(store.findObjectByURI("graph2"), graph.get());
    for (const char* miss : {"tessaron.graph2", "engine1.graph2", "essaron.engine1", "tessaron.engine", ".engine1", ""}) {
        EXPECT_FALSE(store.findObjectByURI(miss).has_value()) << miss;
    }
    EXPECT_EQ(store.findObjectByID("graph2"), graph.get());
    EXPECT_FALSE(store.findObjectByID("tessaron.engine1").has_value());
}

TEST_F(TessaronObjectStoreTest, LookupsFollowRenamesAndNewParents) {
    auto engine = makeObject("engine", "engine1", root.get());
    auto graph = makeObject("graph", "graph1", root.get());
    store.addObject(engine.get());
    store.addObject(graph.get());
    graph->setObjectID("main");
    graph->setParentObject(engine.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine1.main"), graph.get());
    EXPECT_FALSE(store.findObjectByURI("tessaron.graph1").has_value());
}

// Objects between a stored object and its stored descendants need not be stored themselves (a
// node's inner graph, say): the descendants are found by their URIs after every rename, move and
// destruction above them, and no longer by the URIs they had.
TEST_F(TessaronObjectStoreTest, LookupsFollowChangesAboveObjectsOutsideTheStore) {
    // tessaron -> engine (stored) -> outer (not) -> inner (not) -> node (stored)
    auto engine = makeObject("engine", "engine", root.get());
    auto other = makeObject("engine", "other", root.get());
    auto outer = makeObject("node", "outer", engine.get());
    auto inner = makeObject("graph", "inner", outer.get());
    auto node = makeObject("node", "node", inner.get());
    for (auto* object : {engine.get(), other.get(), node.get()}) {
        store.addObject(object);
    }
    struct Step {
        std::function<void()> change;
        std::string before;
        std::string after;
    };
    const Step steps[] = {
        {[&] { engine->setObjectID("renamed"); }, "tessaron.engine.outer.inner.node",
         "tessaron.renamed.outer.inner.node"},
        {[&] { outer->setObjectID("outer2"); }, "tessaron.renamed.outer.inner.node",
         "tessaron.renamed.outer2.inner.node"},
        {[&] { outer->setParentObject(other.get()); }, "tessaron.renamed.outer2.inner.node",
         "tessaron.other.outer2.inner.node"},
        {[&] { other->setParentObject(engine.get()); }, "tessaron.other.outer2.inner.node",
         "tessaron.renamed.other.outer2.inner.node"},
        // The engine leaves the store with its stored child; the rest of the chain outlives it.
        {[&] { engine.reset(); }, "tessaron.renamed.other.outer2.inner.node", "other.outer2.inner.node"},
        {[&] { inner->setObjectID("graph"); }, "other.outer2.inner.node", "other.outer2.graph.node"},
        {[&] { outer.reset(); }, "other.outer2.graph.node", "graph.node"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_FALSE(store.findObjectByURI(step.before).has_value()) << step.before;
        EXPECT_EQ(store.findObjectByURI(step.after), node.get()) << step.after;
    }
}

// IDs may hold dots, renames may come through the value "objectID", and two objects may share an
// ID: every lookup still answers as it would by comparing each stored object's URI and ID.
TEST_F(TessaronObjectStoreTest, LookupsHandleDottedIDsValueRenamesAndSharedIDs) {
    auto engine = makeObject("engine", "engine.one", root.get());
    auto graph = makeObject("graph", "g", engine.get());
    store.addObject(engine.get());
    store.addObject(graph.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine.one.g"), graph.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine.one"), engine.get());
    EXPECT_EQ(store.findObjectByURI("engine.one"), engine.get());
    EXPECT_FALSE(store.findObjectByURI("one.g").has_value());

    ASSERT_FALSE(graph->setValue("objectID", TSAny("main")).isError());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine.one.main"), graph.get());
    EXPECT_EQ(store.findObjectByID("main"), graph.get());
    EXPECT_FALSE(store.findObjectByID("g").has_value());
    EXPECT_FALSE(store.findObjectByURI("tessaron.engine.one.g").has_value());

    auto twin = makeObject("graph", "main", root.get());
    store.addObject(twin.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.main"), twin.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.engine.one.main"), graph.get());
    graph.reset();
    EXPECT_EQ(store.findObjectByID("main"), twin.get());
    twin->setObjectID("other");
    EXPECT_FALSE(store.findObjectByID("main").has_value());
    EXPECT_EQ(store.findObjectByURI("tessaron.other"), twin.get());
}

// A client's URI costs in proportion to its length: every text after a dot could be an ID, so a
// text of dots or of many short segments must not cost more than one of letters.
TEST_F(TessaronObjectStoreTest, AURILookupCostsInProportionToItsLengthWhateverItsDots) {
    auto a = makeObject("node", "a", root.get());
    store.addObject(a.get());
    constexpr std::size_t length = 1 << 16;
    const std::string letters(length, 'b');
    std::string segments;
    while (segments.size() + 2 <= length) {
        segments += "a.";
    }
    segments += 'a';
    for (const std::string& crafted : {std::string(length, '.'), segments}) {
        std::optional<TessaronObject*> found;
        const double ratio =
            test::costRatio([&] { found = store.findObjectByURI(crafted); }, [&] { found = store.findObjectByURI(letters); });
        EXPECT_LT(ratio, test::costRatioLimit) << crafted.substr(0, 8);
        EXPECT_FALSE(found.has_value());
    }
}

// Hosts reuse graph configurations, so node IDs repeat across engines. A node's URI is found as
// fast beside 2,000 nodes of the same ID as beside 10, also after renames and moves above it,
// and after a node was added before its graph.
TEST_F(TessaronObjectStoreTest, AURILookupCostsTheSameHoweverManyObjectsShareItsID) {
    std::vector<std::unique_ptr<TessaronObject>> objects;
    const auto add = [&](const std::string& type, const std::string& id, TessaronObject* parent) {
        objects.push_back(makeObject(type, id, parent));
        return objects.back().get();
    };
    const auto addEngines = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            TessaronObject* engine = add("engine", "engine" + std::to_string(i), root.get());
            TessaronObject* graph = add("graph", "graph", engine);
            store.addObject(add("node", "gain", graph));
            store.addObject(graph);
            store.addObject(engine);
            graph->setObjectID("main");
        }
    };
    const auto lookUpEngineOne = [&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(store.findObjectByURI("tessaron.first.main.gain"), objects[2].get());
        }
    };
    addEngines(1, 10);
    TessaronObject* first = objects[0].get();
    // Moved to the root and back, then renamed.
    objects[1]->setParentObject(root.get());
    EXPECT_EQ(store.findObjectByURI("tessaron.main.gain"), objects[2].get());
    objects[1]->setParentObject(first);
    first->setObjectID("first");
    EXPECT_FALSE(store.findObjectByURI("tessaron.engine1.main.gain").has_value());
    const double besideFew = test::fastestSeconds(lookUpEngineOne, 20);
    addEngines(11, 2000);
    const double besideMany = test::fastestSeconds(lookUpEngineOne, 20);
    EXPECT_LT(besideMany / besideFew, test::costRatioLimit);
    // Children go first: each object leaves the store when destroyed.
    while (!objects.empty()) {
        objects.pop_back();
    }
}

// Every graph has an "inputNode": a URI that names none of them (a client may send it at will)
// is answered as fast as one that names one of them, also when its last ID is theirs.
TEST_F(TessaronObjectStoreTest, AMissingURICostsWhatAPresentOneCostsBesideManyObjectsSharingItsLastID) {
    std::vector<std::unique_ptr<TessaronObject>> objects;
    for (int i = 0; i < 20000; ++i) {
        objects.push_back(makeObject("graph", "graph" + std::to_string(i), root.get()));
        TessaronObject* graph = objects.back().get();
        objects.push_back(makeObject("node", "inputNode", graph));
        store.addObject(graph);
        store.addObject(objects.back().get());
    }
    const std::string present = "tessaron.graph10000.inputNode";
    ASSERT_EQ(store.findObjectByURI(present), objects[20001].get());
    const auto lookUp100 = [&](const std::string& uri) {
        return [&store = store, uri] {
            for (int i = 0; i < 100; ++i) {
                static_cast<void>(store.findObjectByURI(uri));
            }
        };
    };
    for (const std::string miss : {"tessaron.graph20000.inputNode", "tessaron.inputNode", "graph10000.inputNode",
                                   "inputNode.inputNode", "x.y.inputNode", "tessaron.graph10000.inputNodes"}) {
        EXPECT_FALSE(store.findObjectByURI(miss).has_value()) << miss;
        EXPECT_LT(test::costRatio(lookUp100(miss), lookUp100(present)), test::costRatioLimit) << miss;
    }
    // Children go first: each object leaves the store when destroyed.
    while (!objects.empty()) {
        objects.pop_back();
    }
}

// Removal reaches children through the store's parent index: removing a small subtree costs the
// same beside 20,000 other objects as beside 10, also for a subtree that moved after it was added.
TEST_F(TessaronObjectStoreTest, RemovingASubtreeCostsInProportionToItNotToTheStore) {
    auto engine = makeObject("engine", "engine1", root.get());
    auto graph = makeObject("graph", "graph1", root.get());
    std::vector<std::unique_ptr<TessaronObject>> nodes;
    for (int i = 0; i < 50; ++i) {
        nodes.push_back(makeObject("node", "inputNode", graph.get()));
    }
    const auto addSubtree = [&] {
        store.addObject(engine.get());
        store.addObject(graph.get());
        for (const auto& node : nodes) {
            store.addObject(node.get());
        }
    };
    addSubtree();
    graph->setParentObject(engine.get());
    ASSERT_EQ(store.getChildren(engine.get()), std::vector<TessaronObject*>{graph.get()});
    ASSERT_TRUE(store.getChildren(root.get()).size() == 1);

    const auto removeSubtree = [&] {
        store.removeObject(engine.get());
        addSubtree();
    };
    store.removeObject(engine.get());
    ASSERT_EQ(store.getAllObjects().size(), 1u);
    addSubtree();

    // Bystanders share the nodes' ID, as every graph's input node does.
    std::vector<std::unique_ptr<TessaronObject>> bystanders;
    const auto addBystanders = [&](std::size_t count) {
        while (bystanders.size() < count) {
            bystanders.push_back(makeObject("node", "inputNode", root.get()));
            store.addObject(bystanders.back().get());
        }
    };
    addBystanders(10);
    const double besideFew = test::fastestSeconds(removeSubtree, 20);
    addBystanders(20000);
    const double besideMany = test::fastestSeconds(removeSubtree, 20);
    EXPECT_LT(besideMany / besideFew, test::costRatioLimit);
}

// Taking the children of one parent away one by one (a graph's nodes as it is destroyed, nodes
// moved elsewhere) costs what taking as many children from many parents costs: each leaves its
// parent's list without a search through its siblings.
TEST_F(TessaronObjectStoreTest, DetachingManyChildrenOfOneParentCostsWhatSpreadChildrenCost) {
    constexpr int childCount = 100000;
    constexpr int childrenPerSpreadParent = 100;
    std::vector<std::unique_ptr<TessaronObject>> parents;
    std::vector<std::unique_ptr<TessaronObject>> children;
    for (int i = 0; i < childCount; ++i) {
        if (i % childrenPerSpreadParent == 0) {
            parents.push_back(makeObject("graph", "graph" + std::to_string(parents.size()), root.get()));
        }
        children.push_back(makeObject("node", "node" + std::to_string(i)));
    }
    const auto detachChildren = [&](int childrenPerParent) {
        for (int i = 0; i < childCount; ++i) {
            children[i]->setParentObject(parents[i / childrenPerParent].get());
        }
        return test::fastestSeconds(
            [&] {
                // First made, first taken away, as a graph's nodes are.
                for (auto& child : children) {
                    child->setParentObject(nullptr);
                }
            },
            1);
    };
    double oneParent = std::numeric_limits<double>::infinity();
    double spread = std::numeric_limits<double>::infinity();
    for (int run = 0; run < 3; ++run) {
        oneParent = std::min(oneParent, detachChildren(childCount));
        spread = std::min(spread, detachChildren(childrenPerSpreadParent));
    }
    EXPECT_LT(oneParent / spread, test::costRatioLimit);
}

TEST_F(TessaronObjectStoreTest, ObjectIDsByTypeAndChildren) {
    EXPECT_TRUE(store.getObjectIDsByType("engine").empty());
    auto first = makeObject("engine", "engine1", root.get());
    auto second = makeObject("engine", "engine2", root.get());
    auto graph = makeObject("graph", "graph1", first.get());
    for (auto* object : {first.get(), second.get(), graph.get()}) {
        store.addObject(object);
    }
    auto ids = store.getObjectIDsByType("engine");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"engine1", "engine2"}));
    EXPECT_EQ(store.getChildren(first.get()), std::vector<TessaronObject*>{graph.get()});
    EXPECT_TRUE(store.getChildren(graph.get()).empty());
}

TEST_F(TessaronObjectStoreTest, EveryChildrenQueryWarnsAboutParentlessObjectsButNotTheRoot) {
    auto orphan = makeObject("engine", "orphan");
    store.addObject(orphan.get());
    test::CapturingLogDestination log;
    store.getChildren(root.get());
    store.getChildren(orphan.get());
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(),
                         "[TessaronObjectStore] Object with ID orphan has no parent object."),
              2);
    EXPECT_FALSE(log.contains("Object with ID tessaron"));
}

TEST_F(TessaronObjectStoreTest, GeneratedIDsSkipTakenIDsAndNeverRepeat) {
    // This is the only test of this executable that draws node IDs.
    auto node1 = makeObject("node", "node1", root.get());
    auto node2 = makeObject("node", "node2", root.get());
    store.addObject(node1.get());
    store.addObject(node2.get());
    EXPECT_EQ(store.generateNodeID(), "node3");
    node1.reset();
    EXPECT_EQ(store.generateNodeID(), "node4");
}

TEST_F(TessaronObjectStoreTest, EachKindCountsOnItsOwn) {
    // The only test drawing engine, graph and connection IDs; connection IDs are checked against
    // the objects too.
    auto taken = makeObject("node", "connection1", root.get());
    store.addObject(taken.get());
    EXPECT_EQ(store.generateEngineID(), "engine1");
    EXPECT_EQ(store.generateGraphID(), "graph1");
    EXPECT_EQ(store.generateConnectionID(), "connection2");
    EXPECT_EQ(store.generateEngineID(), "engine2");
}

TEST_F(TessaronObjectStoreTest, DelegatesAreKeptOnceAndRemovedOnlyWhenPresent) {
    RecordingDelegate delegate;
    store.addDelegate(&delegate);
    auto engine = makeObject("engine", "engine1", root.get());
    store.addObject(engine.get());
    EXPECT_EQ(delegate.notices, std::vector<std::string>{"added engine1"});

    store.removeDelegate(&delegate);
    store.removeDelegate(&delegate);
    engine.reset();
    EXPECT_EQ(delegate.notices, std::vector<std::string>{"added engine1"});
}

// A delegate may call back into the store: it is never called with the store's lock held.
TEST_F(TessaronObjectStoreTest, ADelegateMayUseTheStoreFromItsNotification) {
    class LookingDelegate : public TessaronObjectStoreDelegate {
    public:
        void onObjectAdded(TessaronObject* object) override {
            found = TessaronObjectStore::getInstance().findObjectByURI(object->getURI()).value_or(nullptr);
            TessaronObjectStore::getInstance().removeDelegate(this);
        }
        void onObjectRemoved(TessaronObject*) override {}
        TessaronObject* found = nullptr;
    } delegate;
    store.addDelegate(&delegate);
    auto engine = makeObject("engine", "engine1", root.get());
    store.addObject(engine.get());
    EXPECT_EQ(delegate.found, engine.get());
}

// An engine being destroyed may still be given a graph by a call that began before: the graph must
// not be found, or a call into it would not be counted in the engine whose deletion frees it.
TEST_F(TessaronObjectStoreTest, AChildMadeUnderARemovedObjectIsNotStored) {
    auto engine = makeObject("engine", "engine1", root.get());
    auto graph = makeObject("graph", "graph1", engine.get());
    store.addObject(engine.get());
    store.addObject(graph.get());
    EXPECT_TRUE(store.removeObject(engine.get()));
    EXPECT_FALSE(store.removeObject(engine.get())) << "only one removal takes it out";

    auto lateGraph = makeObject("graph", "graph2", engine.get());
    auto lateNode = makeObject("node", "node1", graph.get());
    store.addObject(lateGraph.get());
    store.addObject(lateNode.get());
    EXPECT_FALSE(store.findObjectByURI("tessaron.engine1.graph2").has_value());
    EXPECT_FALSE(store.findObjectByID("node1").has_value());

    // Once put back, what is made under it is stored again.
    store.addObject(engine.get());
    auto again = makeObject("graph", "graph3", engine.get());
    store.addObject(again.get());
    EXPECT_TRUE(store.findObjectByURI("tessaron.engine1.graph3").has_value());
}

} // namespace
} // namespace tessaron
