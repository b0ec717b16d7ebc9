/*
 * Stores a directed graph as an ordered map from node ID to its out- and in-neighbour sets. Every
 * edge is written in both ends' sets, so either direction is one lookup and a removed node can be
 * unlinked from its neighbours. The edit methods keep the two sets in step. getOutNodes and
 * getInNodes copy one set into the shared queryResult through answer, and reserveQueryRoom keeps
 * its capacity at least the node count so those copies never allocate.
 */
#include "tessaron/graph/Graph.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tessaron {

// A vector's copy need not keep the source's capacity, so the room is reserved again here;
// operator= does the same.
Graph::Graph(const Graph& other) : nodes(other.nodes), nextNodeID(other.nextNodeID), queryResult(other.queryResult) {
    reserveQueryRoom();
}

Graph& Graph::operator=(const Graph& other) {
    if (this != &other) {
        nodes = other.nodes;
        nextNodeID = other.nextNodeID;
        queryResult = other.queryResult;
        reserveQueryRoom();
    }
    return *this;
}

// Room for every node, grown by doubling so that adding nodes one by one stays linear.
void Graph::reserveQueryRoom() {
    if (queryResult.capacity() < nodes.size()) {
        queryResult.reserve(std::max(nodes.size(), 2 * queryResult.capacity()));
    }
}

unsigned int Graph::addNode() {
    // IDs only grow, so the new key lies above every present key and the end hint makes the
    // insertion constant time.
    const std::uint32_t id = nextNodeID++;
    nodes.emplace_hint(nodes.end(), id, Neighbours{});
    // Reserved so that the neighbour queries never grow it later (they may run per block).
    reserveQueryRoom();
    return id;
}

bool Graph::removeNode(unsigned int nodeID) {
    const auto found = nodes.find(nodeID);
    if (found == nodes.end()) {
        return false;
    }
    // Each neighbour loses its mention of this node. A self-loop is skipped because the node's own
    // sets go with it at the erase below.
    for (const unsigned int m : found->second.out) {
        if (m != nodeID) {
            nodes.at(m).in.erase(nodeID);
        }
    }
    for (const unsigned int m : found->second.in) {
        if (m != nodeID) {
            nodes.at(m).out.erase(nodeID);
        }
    }
    nodes.erase(found);
    return true;
}

const Graph::Neighbours* Graph::find(unsigned int nodeID) const {
    const auto found = nodes.find(nodeID);
    return found == nodes.end() ? nullptr : &found->second;
}

bool Graph::addEdge(unsigned int sourceNodeID, unsigned int destinationNodeID) {
    const auto source = nodes.find(sourceNodeID);
    const auto destination = nodes.find(destinationNodeID);
    if (source == nodes.end() || destination == nodes.end()) {
        return false;
    }
    source->second.out.insert(destinationNodeID);
    destination->second.in.insert(sourceNodeID);
    return true;
}

bool Graph::removeEdge(unsigned int sourceNodeID, unsigned int destinationNodeID) {
    const auto source = nodes.find(sourceNodeID);
    const auto destination = nodes.find(destinationNodeID);
    // erase answers 0 when the edge is absent; the destination's in-set is then left untouched and
    // false is answered.
    if (source == nodes.end() || destination == nodes.end() || source->second.out.erase(destinationNodeID) == 0) {
        return false;
    }
    destination->second.in.erase(sourceNodeID);
    return true;
}

const std::vector<unsigned int>& Graph::answer(const std::set<unsigned int>* neighbours) {
    // clear keeps the capacity, and a node has no more neighbours than there are nodes, so the
    // insert fits the reserved room. The sets are ordered, so out {5, 2} comes back as [2, 5].
    queryResult.clear();
    if (neighbours != nullptr) {
        queryResult.insert(queryResult.end(), neighbours->begin(), neighbours->end());
    }
    return queryResult;
}

const std::vector<unsigned int>& Graph::getOutNodes(unsigned int nodeID) {
    const Neighbours* node = find(nodeID);
    return answer(node != nullptr ? &node->out : nullptr);
}

const std::vector<unsigned int>& Graph::getInNodes(unsigned int nodeID) {
    const Neighbours* node = find(nodeID);
    return answer(node != nullptr ? &node->in : nullptr);
}

bool Graph::hasOutNodes(unsigned int nodeID) const {
    const Neighbours* node = find(nodeID);
    return node != nullptr && !node->out.empty();
}

bool Graph::hasInNodes(unsigned int nodeID) const {
    const Neighbours* node = find(nodeID);
    return node != nullptr && !node->in.empty();
}

// Kahn's order: the graph is cyclic when some node never loses all its in-edges.
bool Graph::isCyclic() const {
    std::unordered_map<unsigned int, std::size_t> remainingIn;
    remainingIn.reserve(nodes.size());
    std::vector<unsigned int> ready;
    for (const auto& [id, node] : nodes) {
        // Every edge's end is a present node, so each m below has an entry. Example: 0→1→0 gives
        // both nodes one in-edge, so nothing is ready and ordered stays 0 against 2 nodes, which
        // makes the graph cyclic. A self-loop likewise never lets its node reach 0.
        remainingIn[id] = node.in.size();
        if (node.in.empty()) {
            ready.push_back(id);
        }
    }
    std::size_t ordered = 0;
    while (!ready.empty()) {
        const unsigned int id = ready.back();
        ready.pop_back();
        ++ordered;
        for (const unsigned int m : nodes.at(id).out) {
            if (--remainingIn[m] == 0) {
                ready.push_back(m);
            }
        }
    }
    return ordered != nodes.size();
}

bool Graph::hasDirectedEdge(unsigned int a, unsigned int b) const {
    const Neighbours* source = find(a);
    return source != nullptr && source->out.count(b) != 0;
}

bool Graph::hasDirectedPath(unsigned int a, unsigned int b) const {
    return hasPath(a, b, false);
}

bool Graph::hasUndirectedPath(unsigned int a, unsigned int b) const {
    return hasPath(a, b, true);
}

bool Graph::hasPath(unsigned int a, unsigned int b, bool followReverseEdges) const {
    if (find(a) == nullptr || find(b) == nullptr) {
        return false;
    }
    if (a == b) {
        return true;
    }
    std::unordered_set<unsigned int> visited{a};
    std::vector<unsigned int> pending{a};
    while (!pending.empty()) {
        const Neighbours& node = nodes.at(pending.back());
        pending.pop_back();
        for (const std::set<unsigned int>* neighbours : {&node.out, followReverseEdges ? &node.in : nullptr}) {
            if (neighbours == nullptr) {
                continue;
            }
            for (const unsigned int n : *neighbours) {
                // Checked when the neighbour is found, before it is queued, so the search stops at
                // the first edge into b.
                if (n == b) {
                    return true;
                }
                if (visited.insert(n).second) {
                    pending.push_back(n);
                }
            }
        }
    }
    return false;
}

} // namespace tessaron
