#pragma once

#include "tessaron/core/Export.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace tessaron {

// A directed graph over unsigned node IDs: which node feeds which, nothing more. IDs count from
// 0 and are never reused, also after removeNode; neighbours are answered in ascending ID order,
// which is the tie-break of every answer.
//
// Each present node keeps the sets of its out- and in-neighbours, so memory and the cost of every
// query follow the nodes and edges present (a removed node leaves nothing behind), and the cycle
// check and path searches visit only what they reach.
//
// Threads: no lock. getOutNodes and getInNodes answer a reference to one shared array that the
// next such call overwrites, so even these queries must not run on two threads at once; the const
// queries only read and may run on several threads at once while nobody edits. The array is kept
// room for every node, so those two never allocate.
class TESSARON_API Graph {
public:
    // Unused by the graph since its searches became iterative; kept for callers that name it.
    enum class NodeState { NotVisited = 0, InProgress = 1, Done = 2 };

    Graph() = default;
    // Copies every field; the copy's query array gets its own room for every node.
    Graph(const Graph& other);
    Graph& operator=(const Graph& other);

    unsigned int getNumberOfNodes() const { return static_cast<unsigned int>(nodes.size()); }

    unsigned int addNode();
    // False when the ID is not present. Takes the node's edges with it.
    bool removeNode(unsigned int nodeID);
    // False when either ID is not present; adding an existing edge answers true.
    bool addEdge(unsigned int sourceNodeID, unsigned int destinationNodeID);
    // False when either ID is not present or there is no such edge.
    bool removeEdge(unsigned int sourceNodeID, unsigned int destinationNodeID);

    // Ascending; valid until the next getOutNodes or getInNodes call. Empty for an absent ID.
    const std::vector<unsigned int>& getOutNodes(unsigned int nodeID);
    const std::vector<unsigned int>& getInNodes(unsigned int nodeID);

    // Whether the node feeds (is fed by) some node; false for an absent ID.
    bool hasOutNodes(unsigned int nodeID) const;
    bool hasInNodes(unsigned int nodeID) const;

    // Time and memory linear in the nodes and edges.
    bool isCyclic() const;
    bool hasDirectedEdge(unsigned int a, unsigned int b) const;
    // A present node has a directed path to itself. Visits only what a reaches.
    bool hasDirectedPath(unsigned int a, unsigned int b) const;
    // Edges followed in either direction; a present node has a path to itself.
    bool hasUndirectedPath(unsigned int a, unsigned int b) const;

private:
    struct Neighbours {
        std::set<unsigned int> out;
        std::set<unsigned int> in;
    };

    const Neighbours* find(unsigned int nodeID) const;
    const std::vector<unsigned int>& answer(const std::set<unsigned int>* neighbours);
    bool hasPath(unsigned int a, unsigned int b, bool followReverseEdges) const;
    void reserveQueryRoom();

    std::map<unsigned int, Neighbours> nodes;
    std::uint32_t nextNodeID = 0;
    std::vector<unsigned int> queryResult;
};

} // namespace tessaron
