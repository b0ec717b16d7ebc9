/*
 * Turns a configuration map or JSON text into a graph the caller owns. createGraph unwraps a
 * "configuration" or "config" map when one is present, lays the remaining top-level keys over it,
 * and constructs the graph. parseJSON parses the text into a map, goes through createGraph, and
 * turns any exception into a logged null.
 */
#include "tessaron/graph/AudioGraphFactory.h"

#include "tessaron/core/Logger.h"
#include "tessaron/graph/AudioGraph.h"

#include <any>

namespace tessaron {

std::unique_ptr<AudioGraph> AudioGraphFactory::createGraph(const std::string& id, const TSAnyMap& configuration) {
    Logger::debug("[AudioGraphFactory] createGraph");
    // When both wrapper keys are present, "configuration" is used, and the loop below also drops
    // "config".
    const char* wrapperKey = configuration.hasKey("configuration") ? "configuration"
                             : configuration.hasKey("config")      ? "config"
                                                                   : nullptr;
    TSAnyMap graphConfiguration;
    if (wrapperKey == nullptr) {
        graphConfiguration = configuration;
    } else {
        try {
            // The conversion throws std::bad_any_cast when the wrapped value is not a map; that
            // case alone is answered with null here.
            graphConfiguration = TSAny::convert<TSAnyMap>(configuration.at(wrapperKey));
        } catch (const std::bad_any_cast&) {
            Logger::error("[AudioGraphFactory] Could not cast graph config to map.");
            return nullptr;
        }
        // set replaces keys of the same name, so a top-level key overrides the wrapped value.
        for (const auto& [key, value] : configuration) {
            if (key != "configuration" && key != "config") {
                graphConfiguration.set(key, value);
            }
        }
    }
    return std::make_unique<AudioGraph>(id, graphConfiguration);
}

std::unique_ptr<AudioGraph> AudioGraphFactory::parseJSON(const std::string& json) {
    try {
        // The catch-all covers parse failures, the bad-map null path and the graph constructor's
        // exceptions alike.
        return createGraph(std::string(), TSAnyMap(json));
    } catch (...) {
        Logger::error("[AudioGraphFactory] Could not parse JSON config.");
        return nullptr;
    }
}

std::unique_ptr<AudioGraph> AudioGraphFactory::parseJSON(const char* json) {
    // A null pointer is passed on as empty text and follows the same parsing path.
    return parseJSON(std::string(json != nullptr ? json : ""));
}

} // namespace tessaron
