/*
 * Implements the small test nodes and the "Test" factory that builds them by type name. Every
 * audio node bumps its NodeCounters and, while enabled, appends its object ID to one execution log
 * shared by all nodes in the process, guarded by a mutex and switched by an atomic flag. The
 * factory must be installed before a graph names "Test" types; nodes built from it take their
 * formats in the negotiation calls and then process blocks in those formats. ActionTestNode routes
 * every action through one recording method, which also fails, throws or emits events depending on
 * the action's name.
 */
#include "support/TestNodes.h"

#include "tessaron/core/DescriptionVocabulary.h"
#include "tessaron/core/NodeTypeInfo.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <memory>
#include <stdexcept>

namespace tessaron::test {

namespace {

std::mutex logMutex;
std::atomic<bool> logEnabled{false};
std::vector<std::string> loggedNodes;

// Checks the atomic flag before locking, so with logging off a block takes no lock and allocates
// nothing.
void logExecution(TessaronObject& node) {
    if (!logEnabled.load()) {
        return;
    }
    const std::string id = node.getObjectID();
    std::lock_guard<std::mutex> lock(logMutex);
    loggedNodes.push_back(id);
}

TSAnyMap parameter(const char* type, bool isOptional) {
    TSAnyMap description;
    description.set(description::key::type, TSAny(type));
    description.set(description::key::isOptional, TSAny(isOptional));
    description.set(description::key::description, TSAny("A test parameter."));
    return description;
}

NodeTypeInfo typeInfo(const char* type) {
    NodeTypeInfo info;
    info.nameSpace = "Test";
    info.type = type;
    info.displayName = type;
    info.description = "A node for tests.";
    return info;
}

} // namespace

void setExecutionLogEnabled(bool enabled) { logEnabled.store(enabled); }

std::vector<std::string> executionLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    return loggedNodes;
}

void clearExecutionLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    loggedNodes.clear();
}

void installTestNodeFactory() {
    // A function-local static is initialised exactly once even when several threads call this, so
    // the factory is added only once; the cast silences the unused-variable warning.
    static const bool installed = [] {
        TessaronObjectFactory::addNodeFactory(std::make_shared<TestNodeFactory>());
        return true;
    }();
    static_cast<void>(installed);
}

// ---- ScalingTestNode ----

ScalingTestNode::ScalingTestNode(float factor) : factor(factor) { type = "ScalingTestNode"; }

bool ScalingTestNode::setBusFormat(AudioBusFormat& input, AudioBusFormat& output) {
    ++counters.formatRequests;
    // Refuses unless both sides match and the input format is set; process relies on this when it
    // reads the input with the output's sizes.
    return AudioBusFormat::matchBusFormats(input, output) && input.isSet();
}

bool ScalingTestNode::process(AudioBus& input, AudioBus& output) {
    ++counters.blocks;
    logExecution(*this);
    // Recorded before the null checks, so a test sees null for an unconnected side.
    lastInputBuffer = input.buffer;
    lastOutputBuffer = output.buffer;
    if (output.buffer == nullptr) {
        return true;
    }
    // With no input the output is cleared to silence; otherwise, with factor 2, an input sample of
    // 0.25 becomes 0.5 below.
    if (input.buffer == nullptr) {
        output.buffer->clear();
        return true;
    }
    const unsigned int channels = output.buffer->getNumberOfChannels();
    const unsigned int frames = output.buffer->getNumberOfFrames();
    for (unsigned int c = 0; c < channels; ++c) {
        const float* in = input.buffer->getReadPointer(c);
        float* out = output.buffer->getWritePointer(c);
        for (unsigned int f = 0; f < frames; ++f) {
            out[f] = in[f] * factor;
        }
    }
    return true;
}

// ---- TickingTestNode ----

TickingTestNode::TickingTestNode() : ScalingTestNode(1.0f) { type = "TickingTestNode"; }

bool TickingTestNode::process(AudioBus& input, AudioBus& output) {
    const bool processed = ScalingTestNode::process(input, output);
    // Emitted after every block, even when the base returned early for a missing buffer; the
    // member noData avoids building a value per block.
    emitEvent("tick", noData);
    return processed;
}

// ---- ConstantSourceTestNode ----

ConstantSourceTestNode::ConstantSourceTestNode(float value) : value(value) { type = "ConstantSourceTestNode"; }

bool ConstantSourceTestNode::setBusFormat(AudioBusFormat& output) {
    ++counters.formatRequests;
    return output.isSet();
}

bool ConstantSourceTestNode::produce(AudioBus& output) {
    ++counters.blocks;
    logExecution(*this);
    if (output.buffer == nullptr) {
        return true;
    }
    for (unsigned int c = 0; c < output.buffer->getNumberOfChannels(); ++c) {
        float* out = output.buffer->getWritePointer(c);
        for (unsigned int f = 0; f < output.buffer->getNumberOfFrames(); ++f) {
            out[f] = value;
        }
    }
    return true;
}

// ---- CaptureTestNode ----

CaptureTestNode::CaptureTestNode() { type = "CaptureTestNode"; }

bool CaptureTestNode::setBusFormat(AudioBusFormat& input) {
    ++counters.formatRequests;
    if (!input.isSet()) {
        return false;
    }
    negotiated = input;
    // Sizing the capture here, channels by frames of zeros, is what lets consume copy without
    // allocating.
    samples.assign(input.numberOfChannels, std::vector<float>(input.numberOfFrames, 0.0f));
    return true;
}

bool CaptureTestNode::consume(AudioBus& input) {
    ++counters.blocks;
    logExecution(*this);
    lastInputBuffer = input.buffer;
    if (input.buffer == nullptr) {
        return true;
    }
    // Copies only what fits both the block and the capture: a 256-frame block into a 512-frame
    // capture leaves frames 256 to 511 from earlier blocks.
    for (unsigned int c = 0; c < input.buffer->getNumberOfChannels() && c < samples.size(); ++c) {
        const float* in = input.buffer->getReadPointer(c);
        std::vector<float>& channel = samples[c];
        for (unsigned int f = 0; f < input.buffer->getNumberOfFrames() && f < channel.size(); ++f) {
            channel[f] = in[f];
        }
    }
    return true;
}

std::vector<std::vector<float>> CaptureTestNode::captured() const { return samples; }

// ---- MixerTestNode ----

MixerTestNode::MixerTestNode() : AudioProcessorNode(2, 1) { type = "MixerTestNode"; }

bool MixerTestNode::setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) {
    ++counters.formatRequests;
    return AudioBusFormatList::matchBusFormats(inputBusFormats, outputBusFormats);
}

bool MixerTestNode::process(AudioBusList& inBuses, AudioBusList& outBuses) {
    ++counters.blocks;
    logExecution(*this);
    AudioBuffer<float>* out = outBuses.getBus(0).buffer;
    if (out == nullptr) {
        return true;
    }
    // Cleared first, then each connected input is added, so unconnected inputs count as silence:
    // inputs of 0.25 and 0.5 give 0.75.
    out->clear();
    for (unsigned int bus = 0; bus < inBuses.getNumberOfBuses(); ++bus) {
        const AudioBuffer<float>* in = inBuses.getBus(bus).buffer;
        if (in == nullptr) {
            continue;
        }
        // Reads each input with the output's channel and frame counts, relying on the formats
        // matched in setBusFormats.
        for (unsigned int c = 0; c < out->getNumberOfChannels(); ++c) {
            const float* source = in->getReadPointer(c);
            float* destination = out->getWritePointer(c);
            for (unsigned int f = 0; f < out->getNumberOfFrames(); ++f) {
                destination[f] += source[f];
            }
        }
    }
    return true;
}

// ---- ActionTestNode ----

ActionTestNode::ActionTestNode() : Node(0, 0) {
    type = "ActionTestNode";
    // Every action gets a handler that passes its own name, copied into the lambda, to record, so
    // all actions share one recording path.
    const auto registerRecording = [this](const std::string& name, const TSAnyMap& parameters) {
        TSAnyMap description;
        description.set(description::key::description, TSAny("A recorded test action."));
        description.set(description::key::parameters, TSAny(parameters));
        description.set(description::key::handler,
                        TSAny(TSAny::ActionHandler([this, name](const TSAnyMap& params) { return record(name, params); })));
        registerAction(name, description);
    };
    registerRecording("setFloat", TSAnyMap{{"value", TSAny(parameter("float", false))}});
    registerRecording("setInt", TSAnyMap{{"value", TSAny(parameter("int", false))}});
    registerRecording("setAmount", TSAnyMap{{"amount", TSAny(parameter("float", false))}});
    registerRecording("mixed", TSAnyMap{{"level", TSAny(parameter("float", false))},
                                        {"count", TSAny(parameter("int", false))},
                                        {"label", TSAny(parameter("string", true))},
                                        {"enabled", TSAny(parameter("boolean", true))}});
    registerRecording("noParams", TSAnyMap());
    registerRecording("fail", TSAnyMap());
    registerRecording("throw", TSAnyMap());
    registerRecording("increment", TSAnyMap());
    registerRecording("emit", TSAnyMap{{"event", TSAny(parameter("string", false))}});

    TSAnyMap event;
    event.set(description::key::description, TSAny("A test event."));
    registerEvent("tick", event);
    registerEvent("valueChanged", event);
}

Result<TSAny> ActionTestNode::record(const std::string& actionName, const TSAnyMap& params) {
    {
        // The call is recorded before onCall runs and before "fail" or "throw" act, so failing and
        // throwing calls still appear in calls().
        std::lock_guard<std::mutex> lock(mutex);
        recordedCalls.emplace_back(actionName, params);
    }
    // onCall runs after the lock is released, so it may call calls() or clearCalls() without
    // deadlocking on the non-recursive mutex.
    if (onCall) {
        onCall(actionName);
    }
    if (actionName == "fail") {
        return makeErrorResult<TSAny>("Refused on purpose.");
    }
    if (actionName == "throw") {
        throw std::runtime_error("Thrown on purpose.");
    }
    if (actionName == "increment") {
        // The first increment emits valueChanged with value 1, the next with 2.
        const int value = ++count;
        fire("valueChanged", TSAny(TSAnyMap{{"value", TSAny(value)}}));
    }
    if (actionName == "emit") {
        // A missing "data" emits an empty TSAny; "event" is read as a required string.
        const TSAny* data = params.find("data");
        fire(params.get<std::string>("event"), data != nullptr ? *data : TSAny());
    }
    // Every action that neither fails nor throws answers an empty success.
    return makeSuccessResult<TSAny>(TSAny());
}

void ActionTestNode::fire(const std::string& eventName, const TSAny& data) { emitEvent(eventName, data); }

std::vector<std::pair<std::string, TSAnyMap>> ActionTestNode::calls() const {
    // Returns a copy taken under the lock, so the caller may read it while other threads keep
    // calling actions.
    std::lock_guard<std::mutex> lock(mutex);
    return recordedCalls;
}

void ActionTestNode::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    recordedCalls.clear();
}

// ---- TestNodeFactory ----

TestNodeFactory::TestNodeFactory() {
    registerNode(typeInfo("Passthrough"), [](const TSAnyMap&) -> Node* { return new ScalingTestNode(1.0f); });
    registerNode(typeInfo("Gain2"), [](const TSAnyMap&) -> Node* { return new ScalingTestNode(2.0f); });
    // The "value" config entry defaults to 1.0 when absent.
    registerNode(typeInfo("Constant"), [](const TSAnyMap& config) -> Node* {
        return new ConstantSourceTestNode(TSAnyMap::get<float>(config, "value", 1.0f));
    });
    registerNode(typeInfo("Capture"), [](const TSAnyMap&) -> Node* { return new CaptureTestNode(); });
    registerNode(typeInfo("Mixer2"), [](const TSAnyMap&) -> Node* { return new MixerTestNode(); });
    registerNode(typeInfo("Ticker"), [](const TSAnyMap&) -> Node* { return new TickingTestNode(); });
    registerNode(typeInfo("Action"), [](const TSAnyMap&) -> Node* { return new ActionTestNode(); });
}

} // namespace tessaron::test
