/*
 * Exercises Graph, a directed graph whose nodes are unsigned ids, purely through its public calls.
 * Most tests build a fresh graph with graphWithNodes, add edges and check the boolean or list each
 * call returns. Together they pin down id issuing, how absent ids are handled, neighbour lists
 * that share one result array, node removal that also drops the node's edges, path and cycle
 * queries on chains of 200000 nodes, copying, and queries that make no allocation.
 */
#include "tessaron/graph/Graph.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

using Ids = std::vector<unsigned int>;

// Because ids start at 0 and go up by one, the returned graph holds exactly the ids 0 to count -
// 1.
Graph graphWithNodes(unsigned int count) {
    Graph graph;
    for (unsigned int i = 0; i < count; ++i) {
        graph.addNode();
    }
    return graph;
}

TEST(GraphTest, IssuesIdsInOrderAndNeverReusesThem) {
    Graph graph;
    EXPECT_EQ(graph.addNode(), 0u);
    EXPECT_EQ(graph.addNode(), 1u);
    EXPECT_EQ(graph.addNode(), 2u);
    EXPECT_TRUE(graph.removeNode(1));
    // Removing id 1 does not free it for reuse: the next id is 3, while the count goes 3, 2, 3.
    EXPECT_EQ(graph.addNode(), 3u);
    EXPECT_EQ(graph.getNumberOfNodes(), 3u);
}

TEST(GraphTest, RefusesAbsentIdsAndChangesNothing) {
    Graph graph = graphWithNodes(2);
    // Only id 0 is left, so every call that names the removed id 1 or the never-issued id 7 must
    // fail, and neighbour queries on absent ids return an empty list.
    graph.removeNode(1);
    EXPECT_FALSE(graph.removeNode(1));
    EXPECT_FALSE(graph.removeNode(7));
    EXPECT_FALSE(graph.addEdge(0, 1));
    EXPECT_FALSE(graph.addEdge(7, 0));
    EXPECT_FALSE(graph.removeEdge(0, 1));
    EXPECT_EQ(graph.getNumberOfNodes(), 1u);
    EXPECT_TRUE(graph.getOutNodes(0).empty());
    EXPECT_TRUE(graph.getOutNodes(7).empty());
    EXPECT_TRUE(graph.getInNodes(7).empty());
}

TEST(GraphTest, EdgesAddIdempotentlyAndRemoveOnlyWhenPresent) {
    Graph graph = graphWithNodes(2);
    EXPECT_FALSE(graph.removeEdge(0, 1));
    EXPECT_TRUE(graph.addEdge(0, 1));
    // Adding an edge that already exists still reports success, yet one removal clears it, so
    // duplicate edges are not counted.
    EXPECT_TRUE(graph.addEdge(0, 1));
    EXPECT_TRUE(graph.hasDirectedEdge(0, 1));
    EXPECT_FALSE(graph.hasDirectedEdge(1, 0));
    EXPECT_TRUE(graph.removeEdge(0, 1));
    EXPECT_FALSE(graph.hasDirectedEdge(0, 1));
    EXPECT_FALSE(graph.removeEdge(0, 1));
}

TEST(GraphTest, NeighbourQueriesShareOneAnswerArray) {
    // 0 -> 1, 0 -> 2
    Graph graph = graphWithNodes(3);
    graph.addEdge(0, 2);
    graph.addEdge(0, 1);
    const Ids& out = graph.getOutNodes(0);
    // The list comes back in ascending order even though 2 was added before 1.
    EXPECT_EQ(out, (Ids{1, 2}));
    const Ids& in = graph.getInNodes(2);
    EXPECT_EQ(in, (Ids{0}));
    // Both queries hand back the same array, so the in-query has overwritten the out-list: a
    // caller must copy a result before making the next query.
    EXPECT_EQ(&out, &in);
    EXPECT_EQ(out, (Ids{0}));
}

TEST(GraphTest, RemovedNodeTakesItsEdgesWithIt) {
    // 0 -> 1 -> 2, 1 -> 1, then 1 removed
    Graph graph = graphWithNodes(3);
    graph.addEdge(0, 1);
    graph.addEdge(1, 2);
    graph.addEdge(1, 1);
    // Removing node 1 also drops 0 -> 1, 1 -> 2 and the self-edge, which leaves 0 and 2
    // disconnected and the graph acyclic.
    graph.removeNode(1);
    EXPECT_TRUE(graph.getOutNodes(0).empty());
    EXPECT_TRUE(graph.getInNodes(2).empty());
    EXPECT_FALSE(graph.hasDirectedEdge(0, 1));
    EXPECT_FALSE(graph.hasDirectedPath(0, 1));
    EXPECT_FALSE(graph.hasUndirectedPath(0, 2));
    EXPECT_FALSE(graph.isCyclic());
    EXPECT_TRUE(graph.addEdge(0, 2));
    EXPECT_EQ(graph.getInNodes(2), (Ids{0}));
}

TEST(GraphTest, DirectedAndUndirectedPathsFollowTheirEdges) {
    // 0 -> 1 -> 2, 3 alone
    Graph graph = graphWithNodes(4);
    graph.addEdge(0, 1);
    graph.addEdge(1, 2);
    EXPECT_TRUE(graph.hasDirectedPath(0, 2));
    EXPECT_FALSE(graph.hasDirectedPath(2, 0));
    EXPECT_TRUE(graph.hasUndirectedPath(2, 0));
    // A node reaches itself without a self-edge in both kinds of path query.
    EXPECT_TRUE(graph.hasDirectedPath(1, 1));
    EXPECT_TRUE(graph.hasUndirectedPath(3, 3));
    EXPECT_FALSE(graph.hasUndirectedPath(0, 3));
    // Id 9 was never issued, so the query reports no path.
    EXPECT_FALSE(graph.hasDirectedPath(0, 9));
}

TEST(GraphTest, UndirectedPathFollowsAReversedEdge) {
    // 1 -> 0
    Graph graph = graphWithNodes(2);
    EXPECT_FALSE(graph.hasUndirectedPath(0, 1));
    graph.addEdge(1, 0);
    EXPECT_TRUE(graph.hasUndirectedPath(0, 1));
    EXPECT_FALSE(graph.hasDirectedPath(0, 1));
}

TEST(GraphTest, DetectsCyclesAndSelfEdges) {
    // 0 -> 1 -> 2 -> 0
    Graph graph = graphWithNodes(4);
    graph.addEdge(0, 1);
    graph.addEdge(1, 2);
    EXPECT_FALSE(graph.isCyclic());
    graph.addEdge(2, 0);
    EXPECT_TRUE(graph.isCyclic());
    graph.removeEdge(2, 0);
    EXPECT_FALSE(graph.isCyclic());
    // A single self-edge counts as a cycle.
    graph.addEdge(3, 3);
    EXPECT_TRUE(graph.isCyclic());
}

TEST(GraphTest, DiamondIsNotACycle) {
    // 0 -> 1 -> 3, 0 -> 2 -> 3
    Graph graph = graphWithNodes(4);
    graph.addEdge(0, 1);
    graph.addEdge(0, 2);
    graph.addEdge(1, 3);
    graph.addEdge(2, 3);
    // Node 3 is reached by two routes, so a check that flags any node seen twice would report a
    // cycle here by mistake.
    EXPECT_FALSE(graph.isCyclic());
    graph.addEdge(3, 0);
    EXPECT_TRUE(graph.isCyclic());
}

TEST(GraphTest, LongChainsAreCheckedAndSearchedWithoutDeepRecursion) {
    // 0 -> 1 -> ... -> n-1: a recursive search would need a stack frame per node
    constexpr unsigned int n = 200000;
    Graph graph = graphWithNodes(n);
    for (unsigned int i = n - 1; i > 0; --i) {
        graph.addEdge(i - 1, i);
    }
    EXPECT_FALSE(graph.isCyclic());
    EXPECT_TRUE(graph.hasDirectedPath(0, n - 1));
    EXPECT_FALSE(graph.hasDirectedPath(n - 1, 0));
    EXPECT_TRUE(graph.hasUndirectedPath(n - 1, 0));
    // Closing the chain makes a single cycle through all 200000 nodes.
    graph.addEdge(n - 1, 0);
    EXPECT_TRUE(graph.isCyclic());
}

TEST(GraphTest, CopiesAreIndependent) {
    Graph graph = graphWithNodes(2);
    graph.addEdge(0, 1);
    // Changes to the copy must leave the original's node count and edge intact.
    Graph copy(graph);
    copy.addNode();
    copy.removeEdge(0, 1);
    EXPECT_EQ(graph.getNumberOfNodes(), 2u);
    EXPECT_TRUE(graph.hasDirectedEdge(0, 1));
    Graph assigned;
    assigned = graph;
    // Assignment also carries over the id counter: ids 0 and 1 were issued, so the next one is 2.
    EXPECT_EQ(assigned.addNode(), 2u);
}

TEST(GraphTest, NeighbourQueriesDoNotAllocate) {
    Graph graph = graphWithNodes(8);
    for (unsigned int i = 1; i < 8; ++i) {
        graph.addEdge(0, i);
    }
    // Allocations are counted from here on, so the 200 queries below must reuse stored arrays.
    test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(graph.getOutNodes(0).size(), 7u);
        EXPECT_EQ(graph.getInNodes(7).size(), 1u);
    }
    EXPECT_EQ(counter.threadCount(), 0u);
}

} // namespace
} // namespace tessaron
