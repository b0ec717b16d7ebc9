/*
 * Spells out by hand the node type records and engine types that the built-in factories are
 * expected to list, so tests can compare the factories' answers with an independent copy. Each
 * record is built by one helper with a fixed vendor string, and the two bus-count settings share
 * one descriptor shape. Order matters in both lists, and descriptions and display names are
 * compared as written, so any change in wording must be made both here and in the factory.
 */
#include "support/BuiltInCatalogue.h"

#include "tessaron/core/TSAny.h"

namespace tessaron::test {
namespace {

// Category names shared by the records; a record lists its categories in the order written.
const char processing[] = "Audio Processing";
const char mixing[] = "Mixing";
const char utility[] = "Utility";
const char effects[] = "Effects";
const char generation[] = "Generation";
const char voice[] = "Voice";
const char music[] = "Music";
const char rtc[] = "RTC";
const char analysis[] = "Analysis";

// Settings descriptor for a bus count: an int setting with default 2 and allowed range 2 to 64.
// Only the name and description differ between BusSelect and BusSwitch.
TSAnyMap busCountDescriptor(const char* name, const char* description) {
    return TSAnyMap{{"type", TSAny("int")}, {"name", TSAny(name)},  {"description", TSAny(description)},
                    {"default", TSAny(2)},  {"min", TSAny(2)},      {"max", TSAny(64)}};
}

// Fills NodeTypeInfo in aggregate order: the vendor string "Tessaron", then type, display name,
// description, categories and configuration. The configuration defaults to an empty map, which
// every record except BusSelect and BusSwitch uses.
NodeTypeInfo record(const char* type, const char* displayName, std::vector<std::string> categories,
                    const char* description, TSAnyMap configuration = TSAnyMap()) {
    return NodeTypeInfo{"Tessaron", type, displayName, description, std::move(categories), std::move(configuration)};
}

} // namespace

// Thirty-nine records, in the factory's catalogue order. A type name can differ from its display
// name, as MusicDucking does with "Music Ducking V2".
std::vector<NodeTypeInfo> builtInNodeRecords() {
    return {
        record("MultiChannelToMono", "Multi-Channel to Mono", {processing, mixing},
               "Converts a multi-channel audio bus to a mono audio bus by mixing all input channels."),
        record("BusSelect", "Bus Select", {processing, mixing},
               "Selects and forwards a single audio bus from multiple input audio buses to it's output.",
               TSAnyMap{{"numberOfInputs", TSAny(busCountDescriptor("Number of Input Buses",
                                                                    "The number of input audio buses to select from."))}}),
        record("BusSwitch", "Bus Switch", {processing, mixing},
               "Forwards a single input audio bus to a single output audio bus out of multiple output audio buses.",
               TSAnyMap{{"numberOfOutputs",
                         TSAny(busCountDescriptor("Number of Output Buses",
                                                  "The number of output audio buses to select from."))}}),
        record("ChannelSplitter", "Channel Splitter", {processing, mixing},
               "Splits a multi channel audio bus to multiple mono audio buses."),
        record("ClippingDetector", "Clipping Detector", {processing},
               "Analyzes the audio and returns whether it was clipping in the last buffer. Accepts mono buffers."),
        record("Counter", "Counter", {utility}, "Counts up from 0 and outputs the current value."),
        record("Discard", "Discard", {processing},
               "Does no operation, use it for closing open ends in a graph, where you want no processing to happen."),
        record("MusicDucking", "Music Ducking V2", {mixing, music},
               "Ducks music signal based on voice signal. Music signal has to be connected to the first input bus, "
               "ducking voice signals have to be connected to the second input bus. Output is the ducked music "
               "signal."),
        record("Mixer", "Mixer", {processing, mixing}, "Mixes multiple audio buses into a single audio bus."),
        record("MonoBusMerger", "Mono Bus Merger", {processing, mixing},
               "Converts n mono audio buses into a single audio bus with n channels."),
        record("MonoToMultiChannel", "Mono to Multi-Channel", {processing, mixing},
               "Converts a mono audio bus to a multi-channel audio bus by copying the mono signal to all output "
               "channels."),
        record("Mute", "Mute", {processing, utility}, "Node that mutes and unmutes an audio stream."),
        record("NoiseGate", "Noise Gate", {processing, effects}, "Applies a noise gate transform to an input signal."),
        record("Passthrough", "Passthrough", {processing, utility}, "Passes an audio signal through."),
        record("ResampledSource", "Resampled Source", {processing, utility},
               "Encapsulates a SingleBusAudioSourceNode and provides environment for it with specified sample rate."),
        record("ResampledSink", "Resampled Sink", {processing, utility},
               "Encapsulates a SingleBusAudioSinkNode and provides environment for it with specified sample rate."),
        record("Resampler", "Resampler", {processing, utility},
               "Resamples audio between two audio nodes running with different sample rates. At least one of the "
               "input and output sample rate settings has to be set."),
        record("Silence", "Silence", {generation}, "Puts out silence to all channels."),
        record("BusSplitter", "Bus Splitter", {processing, mixing}, "Splits a single audio bus into multiple audio buses."),
        record("Timer", "Timer", {utility, generation}, "Emits events at specified time intervals."),
        record("StereoBusMerger", "Stereo Bus Merger", {processing, mixing},
               "Converts n stereo audio buses into a single audio bus with n*2 channels."),
        record("StereoPanner", "Stereo Panner", {processing, mixing},
               "A simple stereo panner node that pans a stereo signal between left and right channels."),
        record("SubgraphSource", "Subgraph Source", {processing, utility}, "Encapsulates multiple nodes into a SourceNode."),
        record("SubgraphSink", "Subgraph Sink", {processing, utility}, "Encapsulates multiple nodes into a SinkNode."),
        record("SubgraphProcessor", "Subgraph Processor", {processing, utility},
               "Encapsulates multiple nodes into a ProcessorNode."),
        record("VoiceActivityDetector", "Voice Activity Detector", {voice},
               "Analyzes the incoming audio and checks whether there was any voice activity."),
        record("WhiteNoiseGenerator", "White Noise Generator", {generation}, "Generates white noise."),
        record("SineGenerator", "Sine Generator", {generation},
               "Generates a sine wave with the given frequency and amplitude."),
        record("Gain", "Gain", {processing, utility}, "Changes the gain of the audio that flows through this node."),
        record("PipeSink", "Pipe Sink", {utility},
               "Sends audio data to a Pipe. A pipe can be used to avoid cycles in the audio graph."),
        record("PipeSource", "Pipe Source", {utility},
               "Receives audio data from a Pipe. A pipe can be used to avoid cycles in the audio graph."),
        record("WebSocketClient", "WebSocket Client", {rtc}, "A node that sends and receives audio data over WebSocket."),
        record("WebSocketServer", "WebSocket Server", {rtc},
               "A node that streams audio data to connected clients over WebSocket."),
        record("AudioPlayer", "Audio Player", {generation, music}, "AudioNode that plays the loaded audio file."),
        record("Recorder", "Recorder", {utility, processing}, "Records the incoming audio data to a file."),
        record("Timeline", "Timeline", {utility, music},
               "A timeline node that can be started, paused, stopped, and looped."),
        record("SynchronizedAudioPlayer", "Synchronized Audio Player", {generation, music},
               "An audio player node that can be synchronized with a Timeline node."),
        record("TimelineQuantizedTrigger", "Timeline Quantized Trigger", {music, utility},
               "A node that triggers playback of a connected SynchronizedAudioPlayerNode at quantized intervals "
               "based on BPM and quantization settings."),
        record("VUMeter", "VU Meter", {analysis, utility},
               "Analyzes the audio and returns the RMS power of the signal per buffer. It only accepts mono buffers."),
    };
}

// Engine type names, in the order the engine factory is expected to list them.
std::vector<std::string> builtInEngineTypes() {
    return {"Offline", "Realtime", "Manual", "WebSocket"};
}

} // namespace tessaron::test
