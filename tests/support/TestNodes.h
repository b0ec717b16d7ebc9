#pragma once

#include "tessaron/audio/AudioBus.h"
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusFormatList.h"
#include "tessaron/audio/AudioBusList.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/graph/AudioProcessorNode.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/NodeFactory.h"
#include "tessaron/graph/SingleBusAudioProcessorNode.h"
#include "tessaron/graph/SingleBusAudioSinkNode.h"
#include "tessaron/graph/SingleBusAudioSourceNode.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Small nodes for graph and engine tests, and the factory "Test" that builds them:
//   "Test.Passthrough"  one in, one out, copies
//   "Test.Gain2"        one in, one out, multiplies by 2
//   "Test.Constant"     source writing config "value" (float, default 1) into every sample
//   "Test.Capture"      sink keeping a copy of the last block
//   "Test.Mixer2"       two in, one out, sums the connected inputs
//   "Test.Ticker"       one in, one out, copies, then emits "tick" (no data) after every block
//   "Test.Action"       no audio; records its action calls and emits events on request
// Every audio node counts its format requests and blocks, and appends "<objectID>" to the
// shared execution log when the log is on, so tests can see the order the graph ran them in.
namespace tessaron::test {

// Registers the "Test" factory with TessaronObjectFactory once per process. Building test nodes
// needs an initialised SDK (InitializedSdkEnvironment).
void installTestNodeFactory();

// Object IDs of the audio test nodes in the order their blocks ran, while recording is on.
// Recording allocates: keep it off in allocation tests.
void setExecutionLogEnabled(bool enabled);
std::vector<std::string> executionLog();
void clearExecutionLog();

// The node (or other object) in the store with this ID, as the class the test built it as.
template <typename NodeClass>
NodeClass& nodeNamed(const std::string& id) {
    const auto found = TessaronObjectStore::getInstance().findObjectByID(id);
    if (!found) {
        throw std::runtime_error("no object " + id);
    }
    return dynamic_cast<NodeClass&>(**found);
}

// What the graph asked of a test node: counters only, so reading them never allocates.
struct NodeCounters {
    std::atomic<unsigned int> formatRequests{0};
    std::atomic<unsigned int> blocks{0};
};

// One in, one out, same format on both sides. Copies (factor 1) or scales.
class ScalingTestNode : public SingleBusAudioProcessorNode {
public:
    explicit ScalingTestNode(float factor);

    bool setBusFormat(AudioBusFormat& input, AudioBusFormat& output) override;
    bool process(AudioBus& input, AudioBus& output) override;

    NodeCounters counters;
    // The buffers of the last block (null when unconnected).
    AudioBuffer<float>* lastInputBuffer = nullptr;
    AudioBuffer<float>* lastOutputBuffer = nullptr;

private:
    float factor;
};

// A pass-through that emits "tick" on the processing thread after each block; emitting
// allocates nothing.
class TickingTestNode : public ScalingTestNode {
public:
    TickingTestNode();

    bool process(AudioBus& input, AudioBus& output) override;

private:
    const TSAny noData;
};

class ConstantSourceTestNode : public SingleBusAudioSourceNode {
public:
    explicit ConstantSourceTestNode(float value);

    // Takes whatever the connected input downstream decided; refuses an unset format.
    bool setBusFormat(AudioBusFormat& output) override;
    bool produce(AudioBus& output) override;

    NodeCounters counters;

private:
    float value;
};

class CaptureTestNode : public SingleBusAudioSinkNode {
public:
    CaptureTestNode();

    // Sizes the capture (negotiation may allocate; blocks do not).
    bool setBusFormat(AudioBusFormat& input) override;
    bool consume(AudioBus& input) override;

    // Channel by channel, the samples of the last block.
    std::vector<std::vector<float>> captured() const;
    AudioBusFormat getNegotiatedFormat() const { return negotiated; }

    NodeCounters counters;
    AudioBuffer<float>* lastInputBuffer = nullptr;

private:
    AudioBusFormat negotiated;
    std::vector<std::vector<float>> samples;
};

// Two inputs, one output; every set format among the three must agree.
class MixerTestNode : public AudioProcessorNode {
public:
    MixerTestNode();

    bool setBusFormats(AudioBusFormatList& inputBusFormats, AudioBusFormatList& outputBusFormats) override;
    bool process(AudioBusList& inBuses, AudioBusList& outBuses) override;

    NodeCounters counters;
};

// A node without audio. Actions (each call is recorded with its name and arguments):
//   "setFloat"   value: float, required
//   "setInt"     value: int, required
//   "setAmount"  amount: float, required
//   "mixed"      level: float, required; count: int, required; label: string, optional;
//                enabled: boolean, optional
//   "noParams"   no parameters
//   "fail"       answers the error "Refused on purpose."
//   "throw"      throws std::runtime_error "Thrown on purpose."
//   "increment"  counts up and emits "valueChanged" with {"value": count}
//   "emit"       emits params "event" with params "data" (absent: nothing)
// Events: "tick", "valueChanged".
class ActionTestNode : public Node {
public:
    ActionTestNode();

    // Emits on the calling thread.
    void fire(const std::string& eventName, const TSAny& data);

    std::vector<std::pair<std::string, TSAnyMap>> calls() const;
    void clearCalls();
    int getCount() const { return count.load(); }

    // Called (when set) with the action's name after each call is recorded, on the calling thread.
    std::function<void(const std::string&)> onCall;

private:
    Result<TSAny> record(const std::string& actionName, const TSAnyMap& params);

    mutable std::mutex mutex;
    std::vector<std::pair<std::string, TSAnyMap>> recordedCalls;
    std::atomic<int> count{0};
};

class TestNodeFactory : public NodeFactory {
public:
    TestNodeFactory();
    std::string getName() override { return "Test"; }
};

} // namespace tessaron::test
