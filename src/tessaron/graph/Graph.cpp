#include "tessaron/graph/Graph.h"

#include <deque>

namespace tessaron {

Graph::Graph(const Graph& other)
    : adjacencyMatrix(other.adjacencyMatrix), nodeSet(other.nodeSet), nextNodeID(other.nextNodeID),
      queryResult(other.queryResult) {
    queryResult.reserve(nodeSet.size());
}

Graph& Graph::operator=(const Graph& other) {
    if (this != &other) {
        adjacencyMatrix = other.adjacencyMatrix;
        nodeSet = other.nodeSet;
        nextNodeID = other.nextNodeID;
        queryResult = other.queryResult;
        queryResult.reserve(nodeSet.size());
    }
    return *this;
}

unsigned int Graph::addNode() {
    const std::uint32_t id = nextNodeID++;
    nodeSet.insert(id);
    adjacencyMatrix.resize(nextNodeID);
    for (auto& row : adjacencyMatrix) {
        row.resize(nextNodeID, 0);
    }
    // Reserved so that the neighbour queries never grow it later (they run per block).
    queryResult.reserve(nodeSet.size());
    return id;
}

bool Graph::removeNode(unsigned int nodeID) {
    return nodeSet.erase(nodeID) != 0;
}

bool Graph::addEdge(unsigned int sourceNodeID, unsigned int destinationNodeID) {
    if (!hasNode(sourceNodeID) || !hasNode(destinationNodeID)) {
        return false;
    }
    adjacencyMatrix[sourceNodeID][destinationNodeID] = 1;
    return true;
}

bool Graph::removeEdge(unsigned int sourceNodeID, unsigned int destinationNodeID) {
    if (!hasNode(sourceNodeID) || !hasNode(destinationNodeID) || !isConnected(sourceNodeID, destinationNodeID)) {
        return false;
    }
    adjacencyMatrix[sourceNodeID][destinationNodeID] = 0;
    return true;
}

const std::vector<unsigned int>& Graph::getOutNodes(unsigned int nodeID) {
    queryResult.clear();
    if (hasNode(nodeID)) {
        for (const std::uint32_t n : nodeSet) {
            if (isConnected(nodeID, n)) {
                queryResult.push_back(n);
            }
        }
    }
    return queryResult;
}

const std::vector<unsigned int>& Graph::getInNodes(unsigned int nodeID) {
    queryResult.clear();
    if (hasNode(nodeID)) {
        for (const std::uint32_t n : nodeSet) {
            if (isConnected(n, nodeID)) {
                queryResult.push_back(n);
            }
        }
    }
    return queryResult;
}

bool Graph::isCyclic() {
    std::map<unsigned int, NodeState> states;
    for (const std::uint32_t n : nodeSet) {
        states[n] = NodeState::NotVisited;
    }
    for (const std::uint32_t n : nodeSet) {
        if (states[n] == NodeState::NotVisited && checkNodeForCycle(states, n)) {
            return true;
        }
    }
    return false;
}

bool Graph::checkNodeForCycle(std::map<unsigned int, NodeState>& states, unsigned int nodeID) {
    states[nodeID] = NodeState::InProgress;
    // A copy: the recursion overwrites the shared query array.
    const std::vector<unsigned int> outNodes = getOutNodes(nodeID);
    for (const unsigned int m : outNodes) {
        const NodeState state = states[m];
        if (state == NodeState::InProgress) {
            return true;
        }
        if (state == NodeState::NotVisited && checkNodeForCycle(states, m)) {
            return true;
        }
    }
    states[nodeID] = NodeState::Done;
    return false;
}

bool Graph::hasDirectedEdge(unsigned int a, unsigned int b) const {
    return hasNode(a) && hasNode(b) && isConnected(a, b);
}

bool Graph::hasDirectedPath(unsigned int a, unsigned int b) const {
    if (hasDirectedEdge(a, b)) {
        return true;
    }
    return hasPath(a, b, false);
}

bool Graph::hasUndirectedPath(unsigned int a, unsigned int b) const {
    return hasPath(a, b, true);
}

bool Graph::hasPath(unsigned int a, unsigned int b, bool followReverseEdges) const {
    if (!hasNode(a) || !hasNode(b)) {
        return false;
    }
    if (a == b) {
        return true;
    }
    std::vector<bool> visited(nextNodeID, false);
    visited[a] = true;
    std::deque<unsigned int> queue{a};
    while (!queue.empty()) {
        const unsigned int c = queue.front();
        queue.pop_front();
        for (const std::uint32_t n : nodeSet) {
            if (visited[n] || !(isConnected(c, n) || (followReverseEdges && isConnected(n, c)))) {
                continue;
            }
            if (n == b) {
                return true;
            }
            visited[n] = true;
            queue.push_back(n);
        }
    }
    return false;
}

} // namespace tessaron
