#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tessaron {

// A directed graph over unsigned node IDs: which node feeds which, nothing more. IDs count from
// 0 and are never reused, also after removeNode; every query walks the present IDs in ascending
// order, which is the tie-break of every answer.
//
// Edges live in an adjacency matrix with a row and a column for every ID ever issued. Removing a
// node leaves its cells as they are: queries test presence first, and the ID never comes back.
//
// Threads: no lock. getOutNodes and getInNodes answer a reference to one shared array that the
// next such call overwrites, so even these queries must not run on two threads at once. The
// array is kept sized to the node count, so those two never allocate.
class TESSARON_API Graph {
public:
    enum class NodeState { NotVisited = 0, InProgress = 1, Done = 2 };

    Graph() = default;
    // Copies every field; the copy's query array gets its own room for every node.
    Graph(const Graph& other);
    Graph& operator=(const Graph& other);

    unsigned int getNumberOfNodes() const { return static_cast<unsigned int>(nodeSet.size()); }

    unsigned int addNode();
    // False when the ID is not present.
    bool removeNode(unsigned int nodeID);
    // False when either ID is not present; adding an existing edge answers true.
    bool addEdge(unsigned int sourceNodeID, unsigned int destinationNodeID);
    // False when either ID is not present or there is no such edge.
    bool removeEdge(unsigned int sourceNodeID, unsigned int destinationNodeID);

    // Ascending; valid until the next getOutNodes or getInNodes call. Empty for an absent ID.
    const std::vector<unsigned int>& getOutNodes(unsigned int nodeID);
    const std::vector<unsigned int>& getInNodes(unsigned int nodeID);

    bool isCyclic();
    bool hasDirectedEdge(unsigned int a, unsigned int b) const;
    // A present node has a directed path to itself.
    bool hasDirectedPath(unsigned int a, unsigned int b) const;
    // Edges followed in either direction; a present node has a path to itself.
    bool hasUndirectedPath(unsigned int a, unsigned int b) const;

private:
    bool hasNode(unsigned int nodeID) const { return nodeSet.count(nodeID) != 0; }
    // No presence or bound test: callers pass IDs below nextNodeID.
    bool isConnected(unsigned int a, unsigned int b) const { return adjacencyMatrix[a][b] == 1; }
    bool checkNodeForCycle(std::map<unsigned int, NodeState>& states, unsigned int nodeID);
    bool hasPath(unsigned int a, unsigned int b, bool followReverseEdges) const;

    std::vector<std::vector<std::int32_t>> adjacencyMatrix;
    std::set<std::uint32_t> nodeSet;
    std::uint32_t nextNodeID = 0;
    std::vector<unsigned int> queryResult;
};

} // namespace tessaron
