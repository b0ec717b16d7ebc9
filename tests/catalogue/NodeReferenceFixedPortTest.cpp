/*
 * Builds a Markdown reference of every built-in node type and checks it against docs/nodes.md. For
 * each type record, sorted by name, it makes a node with its defaults. It reads the bus counts,
 * registered properties, actions and events from the node through getValue and the introspection
 * actions. It then merges in the hand-written row of typeNotes(). Three more tests check that
 * table against real nodes: each configuration example is read, each unregistered value and action
 * is answered, and each stated fixed channel count runs in a one-node graph. Every test reads the
 * same static table and relies on the SDK environment registered at namespace scope.
 */
#include "support/BuiltInCatalogue.h"
#include "support/CapturingLogDestination.h"
#include "support/InitializedSdkEnvironment.h"
#include "support/JsonGraph.h"
#include "support/NodeHarness.h"

#include "tessaron/core/Logger.h"
#include "tessaron/core/TSAny.h"
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/graph/AudioGraph.h"
#include "tessaron/graph/Node.h"
#include "tessaron/graph/TessaronObjectFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// docs/nodes.md, the reference of every built-in node type, is written by this test: what each
// type registers (properties, actions, events, bus counts) is read from a node made with its
// defaults; what a node answers without registering it (configuration keys, values and actions of
// its own overrides, events it emits) comes from the table below, and every entry of that table
// is tried on a real node. Run with TESSARON_WRITE_NODE_REFERENCE=1 to write the file anew.
// Fixed port: the WebSocket server node listens on 12324 from its creation.
namespace tessaron {
namespace {

// Calling AddGlobalTestEnvironment during static initialization makes gtest set the SDK up before
// any test in this binary runs, and gtest owns the environment from then on. The variable exists
// only so that the call runs.
[[maybe_unused]] const auto* const nodeReferenceFixedPortTestSdk =
    ::testing::AddGlobalTestEnvironment(new test::InitializedSdkEnvironment);

// The comparison and the write both use this one path, resolved from the compile-time examples
// directory one level up.
const std::string referencePath = std::string(TESSARON_EXAMPLES_DIR) + "/../docs/nodes.md";

// A configuration key: its JSON value kind, its default, what it does, and a value the test
// creates a node with (JSON text). Where the node has a property of the same name, that property
// must read the value afterwards.
struct ConfigurationKey {
    // Used as the configuration key when a node is created and as the property name the tests read
    // back.
    const char* name;
    // Printed as given in the table's value column; no test checks it.
    const char* kind;
    const char* defaultValue;
    const char* meaning;
    // JSON text spliced into {"name": example}, so a string needs its own quotes, as "\"beat\"". A
    // nullptr example skips the key in EveryDocumentedConfigurationKeyIsRead, as it does for
    // object-valued keys like `graph` or `node`.
    const char* example;
};

// What a type's buses carry. A port of a fixed count (every input bus, or every output bus, carries
// that many channels) is written from the count, so that the reference states exactly the count
// that NegotiationAcceptsEveryFixedChannelCountTheReferenceStates tries; 0 is a count that
// depends on what the node is joined to.
struct ChannelNote {
    // Leaves both counts 0, so channelText prints only the text and the negotiation test skips the
    // row.
    ChannelNote(const char* text) : text(text) {}  // implicit: most rows give only the text
    // A null text makes channelText print only the counts, as "mono input" for fixedChannels(1, 0)
    // on a node with one input and one output.
    ChannelNote(unsigned int input, unsigned int output, const char* text = nullptr)
        : text(text), fixedInput(input), fixedOutput(output) {}

    const char* text;
    // 0 means the input side states no fixed count; the output side below follows the same rule.
    unsigned int fixedInput = 0;
    unsigned int fixedOutput = 0;
};

// Lets rows read fixedChannels(1, 0) where a bare string literal would otherwise pick the
// text-only constructor.
ChannelNote fixedChannels(unsigned int input, unsigned int output, const char* more = nullptr) {
    return {input, output, more};
}

// A value, action or event that the node answers without a registered description.
struct Entry {
    // Used as the key for getValue, setValue or callAction, and printed between backticks.
    const char* name;
    // Printed in parentheses by joinEntries, or after a colon in an entryList item. For a writable
    // value, a text starting with "true" makes the probe a bool.
    const char* text;
};

// One row per built-in type, brace-initialized by position, so each row's fields must come in the
// order declared here.
struct TypeNotes {
    const char* type;
    ChannelNote channels;
    std::vector<ConfigurationKey> configuration;
    std::vector<Entry> readableValues;  // getValue answers them
    std::vector<Entry> writableValues;  // setValue takes them (with the example below)
    std::vector<Entry> actions;         // callAction knows them
    std::vector<Entry> events;          // emitted, not registered
    // Printed under "Not in a graph file" when not null.
    const char* graphFile;              // what a graph file cannot set, or nullptr
};

// Shared meaning of every numberOfInputs/numberOfOutputs key whose range is 1 to 64.
const char* const busCountMeaning = "bus count, 1 to 64";

// Built once on first call (a function-local static), so the references and pointers the tests and
// notesFor hold stay valid. The first test requires exactly one row per built-in record.
const std::vector<TypeNotes>& typeNotes() {
    // Rows need no particular order: generatedReference sorts the records, and notesFor searches
    // the whole list.
    static const std::vector<TypeNotes> notes = {
        {"AudioPlayer", "the output carries 1 or 2 channels, the file's channels spread or mixed to them; more are refused",
         {{"audioFilePath", "text", "none",
           "a WAV file (path or asset alias path such as `@user/a.wav`; for a network command, inside the asset "
           "directories) loaded at creation",
           nullptr}},
         {{"position", "seconds played, number"}, {"duration", "the file's length in seconds, number"}},
         {{"position", "seconds to play from, number"}},
         {},
         {},
         "playing: `play` after the graph starts (or over JSON-RPC)"},
        {"BusSelect", "every bus carries the same format", {{"numberOfInputs", "number", "2", "input buses, 2 to 64", "3"}},
         {}, {}, {}, {}, nullptr},
        {"BusSplitter", "every bus carries the input's format",
         {{"numberOfOutputs", "number", "4", busCountMeaning, "2"}}, {}, {}, {}, {}, nullptr},
        {"BusSwitch", "every bus carries the input's format",
         {{"numberOfOutputs", "number", "2", "output buses, 2 to 64", "3"},
          {"selectedBusIndex", "number", "0", "the output the input goes to; another index leaves every output silent", "1"}},
         {}, {}, {}, {}, nullptr},
        {"ChannelSplitter", fixedChannels(0, 1, "the input's channels, one output bus each (a bus beyond them is silent)"),
         {{"numberOfOutputs", "number", "2", busCountMeaning, "4"}}, {}, {}, {}, {}, nullptr},
        {"ClippingDetector", fixedChannels(1, 0), {}, {}, {}, {}, {}, nullptr},
        {"Counter", "no buses", {}, {}, {}, {}, {}, nullptr},
        {"Discard", "any", {}, {}, {}, {}, {}, nullptr},
        {"Gain", "any count; the output as the input", {}, {}, {}, {}, {},
         "the gain: the type reads no configuration (a `gain` key there is ignored); set the property `gain` "
         "after the graph is built"},
        {"Mixer", "every bus carries the same format", {{"numberOfInputs", "number", "4", busCountMeaning, "2"}}, {}, {},
         {}, {}, nullptr},
        {"MonoBusMerger", fixedChannels(1, 0, "the output has one channel per input"),
         {{"numberOfInputs", "number", "2", busCountMeaning, "3"}}, {}, {}, {}, {}, nullptr},
        {"MonoToMultiChannel", fixedChannels(1, 0, "copied to every channel of the output (the output's count comes "
                                                    "from what it feeds)"),
         {}, {}, {}, {}, {}, nullptr},
        {"MultiChannelToMono", fixedChannels(0, 1, "any count in, but stereo when what it feeds sets the output first"), {}, {}, {}, {}, {}, nullptr},
        {"MusicDucking", "music on input 0 and the output alike; the voice on input 1 mono or as the music", {}, {},
         {}, {}, {}, "the envelope's values: the type reads no configuration; set its properties after creation"},
        {"Mute", "any count; the output as the input", {}, {}, {},
         {{"mute", "silences the output"}, {"unmute", "lets the input through again"}}, {}, nullptr},
        {"NoiseGate", fixedChannels(2, 2), {}, {}, {}, {}, {},
         "the gate's thresholds and times: hosts set them in code (`NoiseGateNode`)"},
        {"Passthrough", "any count; the output as the input", {}, {}, {}, {}, {}, nullptr},
        {"PipeSink", "any; the block is handed on to the pipe's source", {}, {}, {}, {}, {},
         "the pipe's name: the type reads no configuration; set `pipeID` after creation (both ends the same)"},
        {"PipeSource", "as the pipe's sink", {}, {}, {}, {}, {},
         "the pipe's name: set `pipeID` after creation; until a pipe of that name exists the graph's "
         "negotiation is refused, so the whole graph does not run"},
        {"Recorder", "the input carries `numberOfRecordedChannels` channels; another count is refused",
         {{"recordingSampleRate", "number", "44100", "the file's rate; 0 takes the input's", "48000"},
          {"numberOfRecordedChannels", "number", "1", "channels recorded, 1 to 64", "2"}},
         {{"isRealTime", "true while recording through a ring and a writer thread"},
          {"isRecording", "true between `start` and `stop`"}},
         {{"isRealTime", "true or false; refused while recording"}},
         {},
         {},
         nullptr},
        {"ResampledSink", "as the wrapped node, at most 2",
         {{"sampleRate", "number", "none", "the wrapped node's own rate", "16000"},
          {"node", "object", "none", "the wrapped node, `{\"type\": ..., \"configuration\": ...}`: a single-bus sink", nullptr}},
         {}, {}, {}, {}, nullptr},
        {"ResampledSource", "as the wrapped node, at most 2",
         {{"sampleRate", "number", "none", "the wrapped node's own rate", "16000"},
          {"node", "object", "none", "the wrapped node, `{\"type\": ..., \"configuration\": ...}`: a single-bus source", nullptr}},
         {}, {}, {}, {}, nullptr},
        {"Resampler", fixedChannels(1, 1),
         {{"inputSampleRate", "number", "none", "the rate of its input", "44100"},
          {"outputSampleRate", "number", "none", "the rate of its output", "48000"}},
         {}, {}, {}, {}, nullptr},
        {"Silence", "any", {}, {}, {}, {}, {}, nullptr},
        {"SineGenerator", "any count; every channel the same",
         {{"frequency", "number", "440", "Hz", "220"}, {"amplitude", "number", "1", "0 to 1", "0.5"}}, {}, {}, {}, {},
         nullptr},
        {"StereoBusMerger", fixedChannels(2, 0, "the output has two channels per input"),
         {{"numberOfInputs", "number", "2", busCountMeaning, "3"}}, {}, {}, {}, {}, nullptr},
        {"StereoPanner", fixedChannels(2, 2), {}, {}, {}, {}, {},
         "the pan: the type has no property for it; hosts call `setPan` in code (`StereoPannerNode`)"},
        {"SubgraphProcessor", "as the inner graph's buses",
         {{"graph", "object", "none", "the inner graph, as a graph file", nullptr},
          {"numberOfInputs", "number", "1", busCountMeaning, "2"},
          {"numberOfOutputs", "number", "1", busCountMeaning, "2"}},
         {}, {}, {}, {}, nullptr},
        {"SubgraphSink", "as the inner graph's inputs",
         {{"graph", "object", "none", "the inner graph, as a graph file", nullptr},
          {"numberOfInputs", "number", "1", busCountMeaning, "2"}},
         {}, {}, {}, {}, nullptr},
        {"SubgraphSource", "as the inner graph's outputs",
         {{"graph", "object", "none", "the inner graph, as a graph file", nullptr},
          {"numberOfOutputs", "number", "1", busCountMeaning, "2"}},
         {}, {}, {}, {}, nullptr},
        {"SynchronizedAudioPlayer", "a position bus (as a Timeline's: channel 0 and what channel 1 adds, a whole "
                                    "number; any other channel 1 is ignored) in; the output as the input",
         {},
         {{"duration", "the loaded file's length in milliseconds"}},
         {{"offset", "seconds"}, {"startOffset", "seconds"}, {"endOffset", "seconds"}, {"repeat", "true or false"}},
         {{"load", "loads `audioFilePath` (text, a path or asset alias path such as `@user/a.wav`; for a "
                   "network command, inside the asset directories) as `codec` (text, \"wav\")"}},
         {},
         "the file and its offsets: `load` and the values after creation"},
        {"Timeline", fixedChannels(0, 2, "each output is a position bus: channel 0 holds the play position in frames "
                                         "as a float, channel 1 what that float leaves out (see Reading it)"),
         {{"numberOfOutputs", "number", "4", busCountMeaning, "2"}},
         {{"position", "the play position in seconds"}},
         {{"bpm", "beats per minute, a whole number"}},
         {{"start", "plays"},
          {"pause", "holds the position"},
          {"stop", "holds and returns to 0"},
          {"setPosition", "moves the play position to `position` (seconds) at the next block, with a `start` or "
                          "`pause` posted before that block (a `stop` posted after the seek returns to 0 instead); one "
                          "given before the first block counts at the rate the graph runs at; refused, with an error "
                          "naming the limit, 2^48 frames or more from 0"},
          {"loop", "loops while `enabled` is true, between `start` and `end` (seconds) or over `length` bars from a "
                   "multiple of `quantization` bars (a bar is 4 beats at `bpm`: 0.25 is one beat)"},
          {"reverse", "plays backwards while `enabled` is true"}},
         {},
         "the transport: its actions and values after creation (a data connection may call the actions: the "
         "event's map becomes their parameters, see [data connections](reference.md#data-connections))"},
        {"TimelineQuantizedTrigger", "a timeline's position bus in; the output as the input, its own count as a "
                                     "position bus (channels 0 and 1 as a Timeline's)", {}, {},
         {{"bpm", "beats per minute, a whole number"},
          {"quantization",
           "bars between boundaries, above 0; a bar is 4 beats at `bpm`, and the default 0.25 is one beat"}},
         {{"play", "starts its own position count at the next boundary"}}, {}, "its values: after creation"},
        {"Timer", "any; the audio is only counted",
         {{"interval", "number", "1000", "milliseconds between ticks, 1 to 60000", "250"},
          {"startDelay", "number", "0", "milliseconds before the first, 0 to 60000", "100"},
          {"fireOnStart", "bool", "false", "a tick on the first block", "true"},
          {"eventData", "any", "none", "the data every tick carries", "\"beat\""}},
         {}, {}, {}, {}, nullptr},
        {"VUMeter", fixedChannels(1, 0),
         {{"smoothingDurationMs", "number", "100", "milliseconds the levels are averaged over", "50"}}, {}, {}, {}, {},
         nullptr},
        {"VoiceActivityDetector", "any count; channel 0 is analysed", {}, {}, {}, {},
         {{"start", "no data"}, {"end", "`start` and `end`, frame positions"}},
         "the detector's values: the catalogue passes no configuration on (the keys of the class's constructor "
         "serve hosts in code); set its properties after creation"},
        {"WebSocketClient", fixedChannels(1, 1), {{"url", "text", "\"ws://localhost:12324\"", "the server it connects to at creation", nullptr}},
         {}, {}, {}, {}, nullptr},
        {"WebSocketServer", fixedChannels(1, 0),
         {{"allowedOrigins", "list of texts", "[]",
           "the origins of the browser pages it serves (`\"http://studio.lan:8080\"`, read as a browser writes it: "
           "`HTTP://Studio.lan:80/` is `http://studio.lan`; one with a path or without a scheme is refused): an "
           "upgrade whose Origin is not listed gets 403, one without Origin (a program) is served",
           "[\"http://studio.lan:8080\"]"},
          {"host", "text", "\"127.0.0.1\"", "the address it listens on, port 12324", nullptr}},
         {}, {}, {}, {}, nullptr},
        {"WhiteNoiseGenerator", "any count", {}, {}, {}, {}, {}, nullptr},
    };
    // Returned by reference; callers never copy the table.
    return notes;
}

// What a type's answers mean where users misread them, after its entry; the node's own tests
// check every number quoted (VUMeterNodeTest, ClippingDetectorNodeTest, TransportGraphTest,
// TimelineNodeTest).
const char* readingNotesFor(const std::string& type) {
    // Each text here is printed after "- Reading it:" with a period appended, so none ends in one.
    if (type == "ClippingDetector") {
        return "the verdict is read in code only, `ClippingDetectorNode::getResult()` (0 clean, 1 a sample beyond "
               "+-1, 2 flat-topped, for the last block; 0 before the first): no property, value or event carries it, "
               "so a JSON-RPC client cannot read it";
    }
    if (type == "SynchronizedAudioPlayer") {
        return "a stopped or paused Timeline, and a TimelineQuantizedTrigger that has not fired, carry position 0 in "
               "every frame, so the player holds the file's first frame (the one at `startOffset`) as a constant "
               "level, not silence; with an `offset` above 0 that frame lies before the file and the output is silent";
    }
    if (type == "Timeline") {
        return "a float holds every whole number only up to 2^24, so channel 0 alone is exact up to 16,777,216 "
               "frames (349.5 s at 48 kHz, 87.4 s at 192 kHz) and past that names only every 2nd, 4th... frame; "
               "channel 1 carries the difference, position - channel 0 (0 below 2^24, a whole number), and channel 0 "
               "+ channel 1 added in double precision is the exact frame within 2^48 frames of 0 (about 185 years "
               "at 48 kHz, 46 at 192 kHz). A reader (SynchronizedAudioPlayer, TimelineQuantizedTrigger) adds "
               "channel 1 only when it is such a whole number, at most half a float step from channel 0; anything "
               "else there (a fraction, however small, as noise on a host's stereo bus; audio; NaN) is ignored, and "
               "channel 0 alone counts. The position counts in 64 bits and never wraps while playing; a "
               "`setPosition` that far is refused once the rate is known, and one given before is placed at most "
               "that far. The loop's end is tested once per block, after it: the block that reaches the end plays to "
               "its own last frame and the next block starts at the loop's start, so a loop runs up to a block less "
               "a frame past its end (a 0.5 s loop at 48 kHz in 256-frame blocks is 24,000 frames, 93.75 blocks: "
               "each pass from its start plays 64 frames, 1.3 ms, past the end and lasts 94 blocks, 24,064 frames); "
               "a position at or past the end when a block ends (a seek there, a loop set to end behind the "
               "position) jumps back the same way, playing or paused, and one counting backwards (`reverse`) passes "
               "the loop's start without wrapping. Seconds are single-precision floats: `setPosition`'s `position`, "
               "the loop's `start` and `end`, and `getValue` `position` (the audio position is exact). A float keeps "
               "24 bits, so a value lands within half a step of what was asked, and the steps grow with the time: "
               "2^-12 s (0.24 ms, 11.7 frames at 48 kHz) around 1 h, 2^-7 s (7.8 ms, 375 frames) around 24 h, 0.25 s "
               "(12,000 frames) around 30 days; a seek to 24 h + 0.3 s lands 150 frames (3.1 ms) early, one to 30 "
               "days + 0.3 s 2,400 frames (50 ms) early";
    }
    if (type == "VUMeter") {
        return "`levelDBFS` and `peakDBFS` are 10 x log10 of the block's RMS and peak amplitude, not the 20 x log10 "
               "of a dBFS meter: a sine of amplitude 0.5 reads -4.52 and -3.01 where a dBFS meter shows -9.03 and "
               "-6.02; silence reads -160 and nothing reads above 0. `level` and `peak` are not the amplitudes: "
               "each block's decibel reading is cut to whole decibels toward 0 and looked up in a fixed table, 1 at "
               "0 dB, near the amplitude down to about -20 dB (the -3, -10 and -20 dB steps read 0.4996, 0.0988 and "
               "0.00967) and 0 at -60 dB and below; that sine reads 0.3964 (the -4 dB step) and 0.4996. Each "
               "property is the mean of those readings over the last `smoothingDurationMs` of blocks (at least "
               "one). All four read 0 until the first block; from it the window starts as silence (0 and -160), so "
               "the readings climb over the first window (that sine's first 10 ms block of a 100 ms window reads "
               "-144.45 dB)";
    }
    // Types without a text get no "Reading it" line in referenceFor.
    return nullptr;
}

// Properties every node has; described once at the top.
bool isCommonProperty(const std::string& name) {
    // Skipped in each type's property table because the document's header lists them once for all
    // nodes.
    return name == "title" || name == "numberOfInputs" || name == "numberOfOutputs" || name == "hasActions" ||
           name == "hasEvents";
}

// Formats a range bound or value with %g, six significant digits: 44100 gives "44100", 0.25 gives
// "0.25", 1234567 gives "1.23457e+06". A magnitude of 1e30 or more gives empty text, so range()
// treats such a max as no upper bound: min 0 with max 1e38 prints "0 or more".
std::string number(double value) {
    if (std::fabs(value) >= 1e30) {
        return "";
    }
    // Any %g rendering of a double, at most about 13 characters as in "-1.79769e+308", fits with
    // room to spare.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Gives one text form for the table's "at creation" column and for the tests' comparisons. An Int
// 2 and a Double 2.0 both print "2", so a property compares equal to a configuration value of
// another numeric type.
std::string valueText(const TSAny& value) {
    switch (value.type()) {
    case TSAnyType::None:
        return "none";
    case TSAnyType::Bool:
        return TSAny::convert<bool>(value) ? "true" : "false";
    case TSAnyType::Int:
    case TSAnyType::Float:
    case TSAnyType::Double:
        return number(TSAny::convert<double>(value));
    case TSAnyType::String: {
        const std::string text = TSAny::convert<std::string>(value);
        // Quoted so that text values match the quoted defaults written in the table.
        return "\"" + text + "\"";
    }
    default:
        // Kinds without a text form print their enum number in parentheses.
        return "(" + std::to_string(static_cast<int>(value.type())) + ")";
    }
}

// Fills the range column from the description's "min" and "max" entries. With neither it prints
// nothing; with min 1 and max 64 it prints "1 to 64"; with only min 0 it prints "0 or more".
std::string range(const TSAnyMap& description) {
    const TSAny* min = description.find("min");
    const TSAny* max = description.find("max");
    if (min == nullptr && max == nullptr) {
        return "";
    }
    const std::string low = min != nullptr ? number(TSAny::convert<double>(*min)) : "";
    const std::string high = max != nullptr ? number(TSAny::convert<double>(*max)) : "";
    if (high.empty()) {
        return low + " or more";
    }
    return low + " to " + high;
}

// A missing key gives empty text, so a description without a unit or type leaves that cell blank.
std::string text(const TSAnyMap& description, const char* key) {
    const TSAny* value = description.find(key);
    return value != nullptr ? TSAny::convert<std::string>(*value) : std::string();
}

// Asks the node's own introspection action with no parameters. A failed call gives an empty map,
// so the type's list shows nothing rather than stopping the run.
TSAnyMap describe(TessaronObject& node, const char* action) {
    const Result<TSAny> answer = node.callAction(action, TSAnyMap());
    return answer.isSuccess() ? TSAny::convert<TSAnyMap>(answer.value()) : TSAnyMap();
}

// Prefixes the factory name "Tessaron." and adds "configuration" only when it has entries, so a
// default node is asked for with its type alone. A failed creation gives nullptr. The unique_ptr
// deletes the node when it leaves scope.
std::unique_ptr<TessaronObject> createNode(const std::string& type, const TSAnyMap& configuration) {
    TSAnyMap config{{"type", TSAny("Tessaron." + type)}};
    if (configuration.size() > 0) {
        config.set("configuration", TSAny(configuration));
    }
    const Result<TessaronObject*> created = TessaronObjectFactory::createNode(config, nullptr);
    return created.isSuccess() ? std::unique_ptr<TessaronObject>(created.value()) : nullptr;
}

// Renders entries inline, as "`position` (seconds played, number); `duration` (...)", for the
// getValue and setValue lines.
std::string joinEntries(const std::vector<Entry>& entries) {
    std::string joined;
    for (const Entry& entry : entries) {
        joined += (joined.empty() ? "" : "; ") + std::string("`") + entry.name + "` (" + entry.text + ")";
    }
    return joined;
}

// Registered actions or events as list items: the name, the names of their parameters or data
// fields, and their description.
std::vector<std::string> registeredEntries(TessaronObject& node, const char* action, const char* fieldsKey) {
    std::vector<std::string> items;
    // Each entry maps an action or event name to its description map. fieldsKey names that map's
    // parameter table ("parameters" for actions, "data" for events), and only the field names are
    // kept: an action `x` with parameters `a` and `b` becomes "`x` (`a`, `b`): its description".
    for (const auto& [name, value] : describe(node, action)) {
        const TSAnyMap description = TSAny::convert<TSAnyMap>(value);
        std::string fields;
        if (const TSAny* declared = description.find(fieldsKey)) {
            for (const auto& [field, unused] : TSAny::convert<TSAnyMap>(*declared)) {
                // The first field opens " (`" and later ones add ", `"; the closing parenthesis is
                // added when the item is built.
                fields += (fields.empty() ? " (`" : ", `") + field + "`";
            }
        }
        items.push_back("`" + name + "`" + (fields.empty() ? "" : fields + ")") + ": " + text(description, "description"));
    }
    return items;
}

// Takes the registered items by value and appends the table's unregistered entries after them.
// With nothing at all it returns `none`, which carries its own leading space and newline.
// Otherwise the list starts on a new line, with items indented two spaces as a nested Markdown
// list.
std::string entryList(std::vector<std::string> items, const std::vector<Entry>& unregistered, const char* none) {
    for (const Entry& entry : unregistered) {
        items.push_back("`" + std::string(entry.name) + "`: " + entry.text);
    }
    if (items.empty()) {
        return none;
    }
    std::string list = "\n";
    for (const std::string& item : items) {
        list += "  - " + item + "\n";
    }
    return list;
}

const char* channelWord(unsigned int channels) {
    // Only 1 and 2 have words; every fixed count in the table is 1 or 2.
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : "(a count without a word)";
}

// "mono only" when every port is fixed to one count, else each fixed side ("stereo inputs"), then
// the note's own text.
std::string channelText(const ChannelNote& note, int inputs, int outputs) {
    // A side without buses counts as fixed and borrows the other side's count. So fixedChannels(1,
    // 0) on a node with one input and no output prints "mono only", but with one output it prints
    // "mono input". ChannelSplitter's (0, 1) with two outputs prints "mono outputs; the input's
    // channels, ...".
    const bool inputFixed = inputs == 0 || note.fixedInput != 0;
    const bool outputFixed = outputs == 0 || note.fixedOutput != 0;
    const unsigned int in = inputs == 0 ? note.fixedOutput : note.fixedInput;
    const unsigned int out = outputs == 0 ? note.fixedInput : note.fixedOutput;
    std::string fixed;
    // "only" needs a nonzero count that both sides share, so a note fixing neither side never
    // claims it.
    if (in != 0 && inputFixed && outputFixed && in == out) {
        fixed = channelWord(in) + std::string(" only");
    } else {
        if (note.fixedInput != 0) {
            // Plural when the node has more than one bus on that side, at its default bus count.
            fixed = channelWord(note.fixedInput) + std::string(inputs > 1 ? " inputs" : " input");
        }
        if (note.fixedOutput != 0) {
            fixed += (fixed.empty() ? "" : ", ") + std::string(channelWord(note.fixedOutput)) +
                     (outputs > 1 ? " outputs" : " output");
        }
    }
    if (note.text == nullptr) {
        return fixed;
    }
    // With no fixed count the note's text stands alone; otherwise it follows the counts after a
    // semicolon.
    return fixed.empty() ? note.text : fixed + "; " + note.text;
}

std::string referenceFor(const NodeTypeInfo& record, const TypeNotes& notes) {
    // A type that cannot be made with its defaults returns empty text, so its section is missing
    // from the generated document.
    const std::unique_ptr<TessaronObject> node = createNode(record.type, TSAnyMap());
    if (!node) {
        return "";
    }
    std::ostringstream out;
    out << "## Tessaron." << record.type << "\n\n" << record.description << "\n\n";
    // Assumes getValue succeeds for the bus counts. Counts are those of the default configuration,
    // so types whose bus count is a configuration key show its default.
    const auto count = [&node](const char* key) { return TSAny::convert<int>(node->getValue(key).value()); };
    out << "- Buses: " << count("numberOfInputs") << " in, " << count("numberOfOutputs") << " out. Channels: "
        << channelText(notes.channels, count("numberOfInputs"), count("numberOfOutputs")) << ".\n";

    // The configuration table comes only from the notes; the node is never asked for it.
    out << "- Configuration:";
    if (notes.configuration.empty()) {
        out << " none.\n";
    } else {
        out << "\n\n  | key | value | default | meaning |\n  |---|---|---|---|\n";
        for (const ConfigurationKey& key : notes.configuration) {
            out << "  | `" << key.name << "` | " << key.kind << " | " << key.defaultValue << " | " << key.meaning << " |\n";
        }
        out << "\n";
    }

    // Property rows come from the node's own getProperties answer, so the table changes whenever a
    // node's registrations change.
    const TSAnyMap properties = describe(*node, "getProperties");
    std::vector<std::string> rows;
    for (const auto& [name, value] : properties) {
        if (isCommonProperty(name)) {
            continue;
        }
        const TSAnyMap description = TSAny::convert<TSAnyMap>(value);
        const TSAny* readOnly = description.find("readOnly");
        // A property without a readOnly flag is treated as read-write.
        const bool writable = readOnly == nullptr || !TSAny::convert<bool>(*readOnly);
        // The description's "value" is what a freshly made node holds, and it fills the "at
        // creation" column.
        const TSAny* initial = description.find("value");
        rows.push_back("  | `" + name + "` | " + text(description, "type") + " | " + range(description) + " | " +
                       text(description, "unit") + " | " + (initial != nullptr ? valueText(*initial) : "") + " | " +
                       (writable ? "read-write" : "read-only") + " | " + text(description, "description") + " |\n");
    }
    out << "- Properties:";
    if (rows.empty()) {
        out << " none beyond every node's.\n";
    } else {
        out << "\n\n  | property | kind | range | unit | at creation | access | description |\n"
               "  |---|---|---|---|---|---|---|\n";
        for (const std::string& row : rows) {
            out << row;
        }
        out << "\n";
    }
    // These lines are written only when the table has entries, since no registered description
    // lists those values.
    if (!notes.readableValues.empty()) {
        out << "- Values read with `getValue` (not listed by `getProperties`): " << joinEntries(notes.readableValues) << ".\n";
    }
    if (!notes.writableValues.empty()) {
        out << "- Values set with `setValue` (not listed by `getProperties`): " << joinEntries(notes.writableValues) << ".\n";
    }

    // The second argument is the description map's key holding the fields: actions list
    // "parameters", events list "data".
    out << "- Actions:" << entryList(registeredEntries(*node, "getActions", "parameters"), notes.actions,
                                     " none beyond every node's.\n");
    out << "- Events:" << entryList(registeredEntries(*node, "getEvents", "data"), notes.events, " none.\n");
    if (notes.graphFile != nullptr) {
        out << "- Not in a graph file: " << notes.graphFile << ".\n";
    }
    // Written last, after the graph-file line, so each type's misreadings close its section.
    if (const char* reading = readingNotesFor(record.type)) {
        out << "- Reading it: " << reading << ".\n";
    }
    out << "\n";
    return out.str();
}

// Linear search by type name; nullptr when the table has no row for the type.
const TypeNotes* notesFor(const std::string& type) {
    for (const TypeNotes& notes : typeNotes()) {
        if (type == notes.type) {
            return &notes;
        }
    }
    return nullptr;
}

std::string generatedReference() {
    // Sorted by type name so the document's order does not depend on the order in which the
    // factory lists its types.
    std::vector<NodeTypeInfo> records = test::builtInNodeRecords();
    std::sort(records.begin(), records.end(),
              [](const NodeTypeInfo& a, const NodeTypeInfo& b) { return a.type < b.type; });
    std::ostringstream out;
    out << "# Built-in node types\n\n"
           "Every node type of the built-in factory \"Tessaron\", as a graph file names it in `type`. This file is\n"
           "written by `tests/catalogue/NodeReferenceFixedPortTest.cpp` from the nodes themselves (run that test\n"
           "with `TESSARON_WRITE_NODE_REFERENCE=1` to write it anew), and the test fails when it no longer matches.\n\n"
           "- Configuration keys go in a node's `configuration` in a graph file and are read once, when the node\n"
           "  is made; a key a type does not read is ignored (some types log it at error level).\n"
           "- Properties are values a node has while it exists: set them after the graph is built (`setValue`\n"
           "  over JSON-RPC, `Tessaron::setValue` in process); a graph file cannot set them. The action\n"
           "  `getState` reads them all. \"At creation\" is the value of a node made with its defaults.\n"
           "- Every node also has the properties `title` (text, read-write), `numberOfInputs`,\n"
           "  `numberOfOutputs`, `hasActions` and `hasEvents` (read-only), and the actions `getConfiguration`,\n"
           "  `getProperties`, `getActions`, `getEvents` and `getState`.\n"
           "- Buses are counted at the defaults; channel counts are settled when the graph starts, from what\n"
           "  feeds each node and what it feeds (the graph's `maxNumberOfChannels` bounds them).\n"
           "- Events reach listeners (`addEventListener`) and data connections (`dataConnections`).\n\n";
    for (const NodeTypeInfo& record : records) {
        const TypeNotes* notes = notesFor(record.type);
        // A type without a row still gets a heading marked "(undescribed)", though the first test
        // fails on such a type anyway.
        out << (notes != nullptr ? referenceFor(record, *notes) : "## Tessaron." + record.type + "\n\n(undescribed)\n\n");
    }
    std::string text = out.str();
    // Every section ends in a blank line, so the text always ends in "\n\n"; dropping one
    // character leaves a single final newline. The header alone ends the same way, so the text is
    // never empty here.
    text.pop_back();  // one newline at the end
    return text;
}

std::string readFile(const std::string& path) {
    // Binary mode keeps line endings byte for byte, matching the binary write. A missing file
    // reads as empty text, so the comparison fails instead of throwing.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(NodeReferenceFixedPortTest, TheReferenceDescribesEveryBuiltInTypeAsItIs) {
    const std::vector<NodeTypeInfo> records = test::builtInNodeRecords();
    // The equal sizes and the lookup of every record together fail both on a new type without a
    // row and on a row left for a type the factory no longer has.
    ASSERT_EQ(records.size(), typeNotes().size());
    for (const NodeTypeInfo& record : records) {
        EXPECT_NE(notesFor(record.type), nullptr) << record.type;
    }
    const std::string generated = generatedReference();
    // The write comes before the comparison, so a run with the variable set to exactly "1" passes
    // once the file is written. Any other value only compares.
    if (const char* write = std::getenv("TESSARON_WRITE_NODE_REFERENCE"); write != nullptr && std::string(write) == "1") {
        // The temporary stream flushes and closes at the end of this statement, before readFile
        // opens the path.
        std::ofstream(referencePath, std::ios::binary | std::ios::trunc) << generated;
    }
    EXPECT_EQ(readFile(referencePath), generated)
        << "docs/nodes.md no longer describes the nodes: run this test with TESSARON_WRITE_NODE_REFERENCE=1";
}

// Each documented configuration key is read: a node made with it logs no complaint, and a
// property of the same name reads the example value.
TEST(NodeReferenceFixedPortTest, EveryDocumentedConfigurationKeyIsRead) {
    for (const TypeNotes& notes : typeNotes()) {
        for (const ConfigurationKey& key : notes.configuration) {
            if (key.example == nullptr) {
                continue;
            }
            SCOPED_TRACE(std::string(notes.type) + "." + key.name);
            // Each key is tried alone, so a failure names one key; the other keys keep their
            // defaults.
            const TSAnyMap configuration = TSAnyMap::jsonToMap("{\"" + std::string(key.name) + "\": " + key.example + "}");
            // Captures warnings and errors only while this iteration's capture is alive, which
            // covers the node's creation.
            test::CapturingLogDestination log(LogLevel::Warning);
            const std::unique_ptr<TessaronObject> node = createNode(notes.type, configuration);
            ASSERT_NE(node, nullptr);
            // gtest evaluates the streamed message only when the expectation fails, so front() is
            // called only when there is a message.
            EXPECT_TRUE(log.messages().empty()) << log.messages().front();
            const Result<TSAny> property = node->getValue(key.name);
            // Only keys that a same-named property mirrors are compared. valueText makes an Int
            // example and a Double property, such as 48000, compare equal.
            if (property.isSuccess()) {
                EXPECT_EQ(valueText(property.value()), valueText(configuration.at(key.name)));
            }
        }
    }
}

// Values and actions that no description lists are still answered, and documented defaults of
// keys that a property mirrors match the property at creation.
TEST(NodeReferenceFixedPortTest, EveryDocumentedValueAndActionIsAnswered) {
    for (const TypeNotes& notes : typeNotes()) {
        SCOPED_TRACE(notes.type);
        const std::unique_ptr<TessaronObject> node = createNode(notes.type, TSAnyMap());
        ASSERT_NE(node, nullptr);
        for (const Entry& value : notes.readableValues) {
            // A readable value passes if getValue succeeds at all; its content is not checked.
            EXPECT_TRUE(node->getValue(value.name).isSuccess()) << value.name;
        }
        for (const Entry& value : notes.writableValues) {
            const std::string refusal = "Key `" + std::string(value.name) + "` is not a valid key.";
            // A value whose text begins with "true", as "true or false", is probed with false;
            // every other one is probed with 1.
            const TSAny probe = std::string(value.text).find("true") == 0 ? TSAny(false) : TSAny(1);
            const Result<void> written = node->setValue(value.name, probe);
            // Any outcome except the unknown-key refusal passes. A refusal of the value itself,
            // such as a wrong type or a state that forbids the write, still shows that the key is
            // known.
            EXPECT_TRUE(written.isSuccess() || written.error().message != refusal) << value.name;
        }
        for (const Entry& action : notes.actions) {
            const std::string refusal = "Action `" + std::string(action.name) + "` is not a valid action.";
            try {
                // Called with no parameters. Running a transport action here changes only this
                // throwaway node.
                const Result<TSAny> answer = node->callAction(action.name, TSAnyMap());
                EXPECT_TRUE(answer.isSuccess() || answer.error().message != refusal) << action.name;
            } catch (const std::exception&) {
                // A missing parameter: the action exists.
            }
        }
        for (const ConfigurationKey& key : notes.configuration) {
            const Result<TSAny> property = node->getValue(key.name);
            // Defaults of "none" are not compared, and neither are keys the node has no property
            // for.
            if (property.isSuccess() && std::string(key.defaultValue) != "none") {
                EXPECT_EQ(valueText(property.value()), key.defaultValue) << key.name;
            }
        }
    }
}

// Every count the reference states for a fixed port is one the node takes in a graph: the node
// alone between the graph's input and output (in -> node -> out, every bus joined), each fixed
// port at its stated count and each other one at a count its fixed side implies, then a block.
TEST(NodeReferenceFixedPortTest, NegotiationAcceptsEveryFixedChannelCountTheReferenceStates) {
    int tried = 0;
    for (const TypeNotes& notes : typeNotes()) {
        const ChannelNote& channels = notes.channels;
        // Rows that only give text state no count to test.
        if (channels.fixedInput == 0 && channels.fixedOutput == 0) {
            continue;
        }
        SCOPED_TRACE(notes.type);
        std::unique_ptr<TessaronObject> probe = createNode(notes.type, TSAnyMap());
        ASSERT_NE(probe, nullptr);
        const int inputs = TSAny::convert<int>(probe->getValue("numberOfInputs").value());
        const int outputs = TSAny::convert<int>(probe->getValue("numberOfOutputs").value());
        // The node is released before the graph makes its own copy of the type, so the two never
        // hold the port at once.
        probe.reset();  // a WebSocket server node holds its port
        // The other side of a fixed one: a merger's output carries all its inputs' channels, a
        // splitter's input all its outputs'; a mixdown to mono takes stereo from a set output.
        const auto implied = [](unsigned int fixed, int buses) {
            // Gives the count the non-fixed side must carry, at least 2. MonoBusMerger's fixed
            // mono input with 2 inputs yields an output of max(2, 1 x 2) = 2. StereoBusMerger's
            // stereo input with 2 inputs yields 4. ChannelSplitter's mono output with 2 outputs
            // yields an input of 2.
            return std::max(2u, fixed * static_cast<unsigned int>(buses));
        };
        const unsigned int inputChannels =
            channels.fixedInput != 0 ? channels.fixedInput : implied(channels.fixedOutput, outputs);
        const unsigned int outputChannels =
            channels.fixedOutput != 0 ? channels.fixedOutput : implied(channels.fixedInput, inputs);
        // Rates a type cannot be made without: the graph's own.
        const std::string configuration =
            std::string(notes.type) == "Resampler" ? R"({"inputSampleRate": 48000, "outputSampleRate": 48000})" : "{}";

        std::string connections;
        // Graph input bus i feeds node input bus i, and node output bus i feeds graph output bus
        // i, so every bus is joined.
        for (int bus = 0; bus < inputs; ++bus) {
            connections += (connections.empty() ? "" : ",") + std::string(R"({"sourceNode": "inputNode", "sourceBusIndex": )") +
                           std::to_string(bus) + R"(, "destinationNode": "node", "destinationBusIndex": )" +
                           std::to_string(bus) + "}";
        }
        for (int bus = 0; bus < outputs; ++bus) {
            connections += (connections.empty() ? "" : ",") + std::string(R"({"sourceNode": "node", "sourceBusIndex": )") +
                           std::to_string(bus) + R"(, "destinationNode": "outputNode", "destinationBusIndex": )" +
                           std::to_string(bus) + "}";
        }
        // The graph has exactly the node's bus counts, and maxNumberOfChannels 8 bounds every
        // count, so an implied count above 8 cannot be tried here.
        const std::unique_ptr<AudioGraph> graph = test::startGraph(
            R"({"numberOfInputs": )" + std::to_string(inputs) + R"(, "numberOfOutputs": )" + std::to_string(outputs) +
            R"(, "maxNumberOfChannels": 8, "nodes": [{"type": "Tessaron.)" + notes.type +
            R"(", "objectID": "node", "configuration": )" + configuration + R"(}], "connections": [)" + connections + "]}");
        // One 480-frame block per bus at the counts chosen above; a bus count of 0 gives an empty
        // list.
        test::BusBlocks in(std::vector<unsigned int>(static_cast<std::size_t>(inputs), inputChannels), 480);
        test::BusBlocks out(std::vector<unsigned int>(static_cast<std::size_t>(outputs), outputChannels), 480);
        // Captures errors logged while the block is processed, so a refused negotiation's message
        // appears in the failure.
        test::CapturingLogDestination log(LogLevel::Error);
        EXPECT_TRUE(graph->process(in.list(), out.list()))
            << inputChannels << " in, " << outputChannels << " out: "
            << (log.messages().empty() ? std::string() : log.messages().front());
        ++tried;
    }
    // The table has 13 rows with a fixed count, so this fails only when most of them lose their
    // counts or are skipped.
    EXPECT_GE(tried, 10);  // the premise: the reference states fixed counts
}

} // namespace
} // namespace tessaron
