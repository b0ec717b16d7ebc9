/*
 * Holds two helpers shared by the graph's input and output nodes: a check that a bus-format list
 * agrees on rate and frame count, and the registration of an "isMuted" property backed by a
 * caller's atomic flag.
 */
#include "tessaron/graph/GraphIONodeSupport.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/Node.h"

namespace tessaron::graphio {

bool haveCommonRateAndFrames(const AudioBusFormatList& busFormats) {
    const unsigned int count = busFormats.getNumberOfBuses();
    if (count == 0) {
        return true;
    }
    const AudioBusFormat& first = busFormats.getBusFormat(0);
    // The loop starts at 0 so the first entry is also checked for zero. Example: rates 48000,
    // 48000 pass, but frames 512, 256 then fail in the second loop.
    for (unsigned int i = 0; i < count; ++i) {
        const AudioBusFormat& format = busFormats.getBusFormat(i);
        if (format.sampleRate == 0 || format.sampleRate != first.sampleRate) {
            return false;
        }
    }
    for (unsigned int i = 0; i < count; ++i) {
        const AudioBusFormat& format = busFormats.getBusFormat(i);
        if (format.numberOfFrames == 0 || format.numberOfFrames != first.numberOfFrames) {
            return false;
        }
    }
    return true;
}

void registerMutedProperty(Node& node, std::atomic<bool>& isMuted) {
    namespace key = description::key;
    TSAnyMap property;
    property.set(key::type, TSAny(description::type::boolean));
    property.set(key::description, TSAny("Enables or disables muting."));
    property.set(key::defaultValue, TSAny(isMuted.load()));
    // Getter and setter hold the flag by reference, so it must outlive the node's property; the
    // default is the flag's value at registration.
    property.set(key::getter, TSAny(TSAny::Getter([&isMuted]() { return TSAny(isMuted.load()); })));
    property.set(key::setter, TSAny(TSAny::ResultSetter([&isMuted](const TSAny& value) -> Result<void> {
                     isMuted.store(TSAny::convert<bool>(value));
                     return Result<void>();
                 })));
    node.registerProperty("isMuted", property);
}

} // namespace tessaron::graphio
