#include "tessaron/core/ConsoleLogDestination.h"
#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"

#include <cstdio>
#include <exception>

// A small host: builds a graph-like configuration map and prints it as JSON text.
int main() {
    using namespace tessaron;
    Logger::setLogDestination(&ConsoleLogDestination::getInstance());
    Logger::info("[host] Tessaron example host");

    try {
        const TSAnyMap configuration{
            {"sampleRate", 48000},
            {"bufferSize", 512},
            {"gain", 0.5f},
            {"name", "example"},
            {"nodes", TSAny{TSAny(TSAnyMap{{"id", "gain"}, {"type", "Tessaron.Gain"}})}},
        };
        const std::string json = TSAnyMap::mapToJson(configuration);
        std::printf("%s\n", json.c_str());

        const TSAnyMap readBack = TSAnyMap::jsonToMap(json);
        Logger::infoStream << "[host] read back " << readBack.size() << " keys, sampleRate "
                           << readBack.get<unsigned int>("sampleRate");
    } catch (const std::exception& failure) {
        Logger::error(std::string("[host] ") + failure.what());
        return 1;
    }
    return 0;
}
