/*
 * Exercises TSAnyMap's JSON reading and writing through jsonToMap and mapToJson. Results are
 * checked by rendering them with describe, a recursive printer that names the exact type a TSAny
 * holds, so int, unsigned int, long long, unsigned long long and float are told apart in the
 * expected strings. Reading tests cover how a number picks its stored type, repeated keys, top
 * levels that are not objects, the parser's exact error texts, nesting depth, and memory and time
 * bounds on long or hostile texts. Writing tests cover key order, float digits, escapes and
 * refused values, and a round-trip test ties reading and writing together. The memory and cost
 * checks rely on helpers from the support headers and on getrusage.
 */
#include "tessaron/core/TSAnyMap.h"
#include "tessaron/core/TSAnyVector.h"

#include <nlohmann/json.hpp>

#include "support/CostRatio.h"
#include "support/NestedJsonText.h"
#include "support/ResidentMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// Declared ahead because the map and value overloads call each other to render nested containers.
std::string describe(const TSAny& value);

// Entries come out in the map's iteration order, which the expected strings show to be ascending
// by key, so {"b":1,"a":...} renders as "{a:...,b:...}".
std::string describe(const TSAnyMap& map) {
    std::string text = "{";
    for (const auto& [key, value] : map) {
        // A size above 1 means something beyond "{" is already written, so every entry but the
        // first is preceded by a comma.
        text += (text.size() > 1 ? "," : "") + key + ":" + describe(value);
    }
    return text + "}";
}

// The exact held type and value: "int:1", "float:2.5", "[...]", "{a:...}".
std::string describe(const TSAny& value) {
    // A value holding nothing renders as "null" rather than falling through to "other".
    if (value.type() == TSAnyType::None) {
        return "null";
    }
    // Each peek answers non-null only for the exact held type, so an int never matches the long
    // long branch and vice versa.
    if (const auto* v = value.peek<bool>()) return std::string("bool:") + (*v ? "true" : "false");
    if (const auto* v = value.peek<int>()) return "int:" + std::to_string(*v);
    if (const auto* v = value.peek<unsigned int>()) return "uint:" + std::to_string(*v);
    if (const auto* v = value.peek<long long>()) return "ll:" + std::to_string(*v);
    if (const auto* v = value.peek<unsigned long long>()) return "ull:" + std::to_string(*v);
    // The float is widened and printed by the JSON library, so 2.5f shows "2.5", a float 100 shows
    // "100.0", and an infinite float shows "null".
    if (const auto* v = value.peek<float>()) return "float:" + nlohmann::json(static_cast<double>(*v)).dump();
    if (const auto* v = value.peek<std::string>()) return "string:" + *v;
    if (const auto* v = value.peek<TSAnyMap>()) return describe(*v);
    if (const auto* v = value.peek<TSAnyVector>()) {
        std::string text = "[";
        for (const TSAny& element : *v) {
            text += (text.size() > 1 ? "," : "") + describe(element);
        }
        return text + "]";
    }
    // Doubles, pointers and callables all land here, so no expected string names a double:
    // fractions read from JSON are floats.
    return "other";
}

// For example, nested(3) gives "[[[]]]", a valid array nested three levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ru_maxrss is a high-water mark of the resident set, in kilobytes on Linux, so it never falls; a
// difference shows how far a later call pushed the peak.
long peakResidentKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(JsonReading, MapsEachJsonValueToItsKind) {
    struct Case {
        std::string json;
        const char* expected;
    };
    // An integer takes the first of int, unsigned int, long long and unsigned long long that holds
    // it. 2147483648 is one past int's maximum, so it becomes uint, and 4294967296 is one past
    // unsigned int's, so it becomes ll. Any number with a fraction or exponent becomes float, even
    // 1.0 or 1e2. A top-level null or [] reads as an empty map.
    const std::vector<Case> cases = {
        {R"({"b":1,"a":[true,null,2.5,"x",{"c":-3}]})",
         "{a:[bool:true,null,float:2.5,string:x,{c:int:-3}],b:int:1}"},
        {R"({"n":1,"f":1.0,"e":1e2})", "{e:float:100.0,f:float:1.0,n:int:1}"},
        {R"({"n":2147483647})", "{n:int:2147483647}"},
        {R"({"n":-2147483648})", "{n:int:-2147483648}"},
        // Beyond int: unsigned int up to 4294967295, then 64-bit, never the low 32 bits.
        {R"({"n":2147483648})", "{n:uint:2147483648}"},
        {R"({"n":3000000000})", "{n:uint:3000000000}"},
        {R"({"n":4294967295})", "{n:uint:4294967295}"},
        {R"({"n":4294967296})", "{n:ll:4294967296}"},
        {R"({"n":4294967297})", "{n:ll:4294967297}"},
        {R"({"n":-2147483649})", "{n:ll:-2147483649}"},
        {R"({"n":9223372036854775807})", "{n:ll:9223372036854775807}"},
        {R"({"n":9223372036854775808})", "{n:ull:9223372036854775808}"},
        {R"({"n":18446744073709551615})", "{n:ull:18446744073709551615}"},
        // Digits beyond 64 bits are a floating number for the parser, so a float here.
        {R"({"n":123456789012345678901234567890})", "{n:float:1.2345678918272927e+29}"},
        {R"({"n":1e39})", "{n:float:null}"},  // infinity, which JSON writes as null
        {"{\"s\":\"\xC3\xA9t\xC3\xA9\"}", "{s:string:\xC3\xA9t\xC3\xA9}"},
        {R"({"s":"\u00e9"})", "{s:string:\xC3\xA9}"},
        {R"({"B":1,"a":2,"ab":3})", "{B:int:1,a:int:2,ab:int:3}"},
        {"null", "{}"},
        {"[]", "{}"},
        {"{}", "{}"},
        {" \n{ \"a\" : 1 }\n", "{a:int:1}"},
        // A repeated key keeps its last value, whatever the kinds.
        {R"({"a":1,"a":{"b":2}})", "{a:{b:int:2}}"},
        {R"({"a":[1],"b":0,"a":2})", "{a:int:2,b:int:0}"},
        // Containers in arrays that grow while being read keep their contents.
        {R"({"v":[{"a":1},{"a":[2]},[3,{"b":4}],{},[],{"c":{"d":[5,6,7,8,9]}}],"w":{"x":[[[]]]}})",
         "{v:[{a:int:1},{a:[int:2]},[int:3,{b:int:4}],{},[],{c:{d:[int:5,int:6,int:7,int:8,int:9]}}],w:{x:[[[]]]}}"},
        {R"({"v":[{"a":1},{"a":[2]},[3,{"b":4}],{},[],{"c":{"d":[5,6,7,8,9.5]}}],"w":{"x":[["é"]]}})",
         "{v:[{a:int:1},{a:[int:2]},[int:3,{b:int:4}],{},[],{c:{d:[int:5,int:6,int:7,int:8,float:9.5]}}],"
         "w:{x:[[string:\xC3\xA9]]}}"},
    };
    // Streaming the JSON text names the failing case in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(TSAnyMap::jsonToMap(c.json)), c.expected) << c.json;
    }
    // The constructor taking a std::string reads the text as jsonToMap does.
    EXPECT_EQ(describe(TSAnyMap(std::string(R"({"a":[1]})"))), "{a:[int:1]}");
}

TEST(JsonReading, RefusesTextThatIsNotOneJsonObject) {
    enum class Failure { Parse, NotAnObject };
    struct Case {
        std::string json;
        Failure expected;
    };
    // The non-object failure is the library's own key() error. It is raised only when there is an
    // element to visit, which is why "[]" and "null" read as empty maps in the test above while
    // "[1]" and "[{}]" fail here.
    const std::vector<Case> cases = {
        {"[1]", Failure::NotAnObject},
        {"[{}]", Failure::NotAnObject},
        {"[[]]", Failure::NotAnObject},
        {"5", Failure::NotAnObject},
        {"\"text\"", Failure::NotAnObject},
        {"true", Failure::NotAnObject},
        {R"({"a":1} x)", Failure::Parse},
        {R"({"a":1}{})", Failure::Parse},
        {R"({"a":1} // comment)", Failure::Parse},
        {R"({"a":/* c */1})", Failure::Parse},
        {"{", Failure::Parse},
        {"", Failure::Parse},
        {"{\"s\":\"\xC3\"}", Failure::Parse},  // invalid UTF-8
        {"{\"a\":" + nested(100000) + "}", Failure::Parse},
        {R"({"x":1e400})", Failure::Parse},  // beyond a double
        {R"({"x":[-1e400]})", Failure::Parse},
    };
    for (const Case& c : cases) {
        // Only the first 40 characters are logged, so the 100000-level case does not flood the
        // output.
        const std::string shown = c.json.substr(0, 40);
        if (c.expected == Failure::NotAnObject) {
            try {
                TSAnyMap::jsonToMap(c.json);
                ADD_FAILURE() << "accepted " << shown;
            } catch (const nlohmann::json::invalid_iterator& failure) {
                EXPECT_EQ(failure.id, 207) << shown;
                EXPECT_STREQ(failure.what(), "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators");
            }
        } else {
            // Trailing text, comments, truncation, invalid UTF-8, excessive nesting and numbers
            // beyond a double all surface as parse_error.
            EXPECT_THROW(TSAnyMap::jsonToMap(c.json), nlohmann::json::parse_error) << shown;
        }
    }
}

// Commands are mostly plain objects of short texts and integers; these edges of the grammar read
// the same whether the text is plain or not, and a failure is the parser's own.
TEST(JsonReading, EdgesOfPlainTextFollowTheGrammar) {
    struct Case {
        std::string json;
        const char* expected;  // the value read, or the failure's text
    };
    // "-0" reads as int 0, and the empty key sorts before every other. -9223372036854775809 is one
    // below long long's minimum, and no wider signed type is tried, so it becomes the float
    // -9.223372036854776e+18. The trailing form feed case shows that \f is not JSON whitespace.
    const std::vector<Case> cases = {
        {R"({"a":-0,"b":0,"":1})", "{:int:1,a:int:0,b:int:0}"},
        {R"({"n":999999999999999999,"m":-999999999999999999})",
         "{m:ll:-999999999999999999,n:ll:999999999999999999}"},
        {R"({"n":1000000000000000000,"m":-9223372036854775808})",
         "{m:ll:-9223372036854775808,n:ll:1000000000000000000}"},
        {R"({"n":-9223372036854775809})", "{n:float:-9.223372036854776e+18}"},
        {R"({"a":-1.5e1,"b":1E2,"c":[1,{"d":[2,-3]},4]})",
         "{a:float:-15.0,b:float:100.0,c:[int:1,{d:[int:2,int:-3]},int:4]}"},
        {R"({"a":"b\"c","d":"\\","e":"x/y"})", "{a:string:b\"c,d:string:\\,e:string:x/y}"},
        {"{\"del\":\"\x7F\"}", "{del:string:\x7F}"},
        {" \t\r\n{\"a\":[ ],\"b\":{ }}\t\r\n ", "{a:[],b:{}}"},
        {R"({"a":{"a":{"a":[null,true,false]}},"a":[]})", "{a:[]}"},
        // A NUL byte ends the text for the parser.
        {std::string("{\"a\":1}\0junk", 12), "{a:int:1}"},
        {R"({"a":00})", "[json.exception.parse_error.101] parse error at line 1, column 7: syntax error while parsing "
                        "object - unexpected number literal; expected '}'"},
        {R"({"a":1,})", "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
                        "object key - unexpected '}'; expected string literal"},
        {R"({"a":[1,]})", "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing "
                          "value - unexpected ']'; expected '[', '{', or a literal"},
        {R"({"a":tru})", "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing "
                         "value - invalid literal; last read: '\"a\":tru}'"},
        {"{\"a\":\"x\ty\"}", "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while "
                             "parsing value - invalid string: control character U+0009 (HT) must be escaped to "
                             "\\u0009 or \\t; last read: '\"x<U+0009>'"},
        {"{\"a\":1}\f", "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
                        "value - invalid literal; last read: '1}<U+000C>'; expected end of input"},
        {R"({"a":1.})", "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing "
                        "value - invalid number; expected digit after '.'; last read: '1.}'"},
        {R"({"a":"b")", "[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing "
                        "object - unexpected end of input; expected '}'"},
    };
    // A valid case is compared by rendering. A failing case never reaches that comparison, and its
    // message must match the expected text exactly.
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(describe(TSAnyMap::jsonToMap(c.json)), c.expected) << c.json;
        } catch (const nlohmann::json::parse_error& failure) {
            EXPECT_STREQ(failure.what(), c.expected) << c.json;
        }
    }
}

TEST(JsonReading, ANumberBeyondADoubleIsAParseErrorNamingIt) {
    try {
        TSAnyMap::jsonToMap(R"({"x":1e400})");
        FAIL() << "accepted 1e400";
    } catch (const nlohmann::json::parse_error& failure) {
        // For this short text the overflow message names the number but gives no line or column.
        EXPECT_STREQ(failure.what(), "[json.exception.parse_error.101] parse error: number overflow parsing '1e400'");
    }
}

TEST(JsonReading, AcceptsNestingUpTo512LevelsAndRefusesDeeper) {
    // The top-level object is the first level.
    const std::string deepest = "{\"a\":" + nested(511) + "}";
    // With the top-level object counted as the first level, nested(511) gives exactly 512 levels
    // and nested(512) gives 513, one past the limit.
    const std::string tooDeep = "{\"a\":" + nested(512) + "}";
    EXPECT_NO_THROW(TSAnyMap::jsonToMap(deepest));
    try {
        TSAnyMap::jsonToMap(tooDeep);
        FAIL() << "accepted 513 levels";
    } catch (const nlohmann::json::parse_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("nesting deeper than 512 levels"), std::string::npos);
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_EQ(TSAnyMap::jsonToMap("{\"a\":\"" + nested(1000) + "\\\"[\"}").size(), 1u);
}

// Reading a hostile text costs memory in proportion to what it builds, not to its brackets.
TEST(JsonReading, DeepOrLongTextIsReadWithoutMemoryInProportionToItsBrackets) {
    // The 32 MiB text is built before the baseline is taken, so its own storage does not count.
    // Only the peak reached while reading can exceed the 64 MiB (64 * 1024 kilobytes) allowed.
    const std::string deep = "{\"a\":" + nested(16 * 1024 * 1024) + "}";
    const long before = peakResidentKilobytes();
    EXPECT_THROW(TSAnyMap::jsonToMap(deep), nlohmann::json::parse_error);
    EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024);

    // Arrays of a long text are read as well, their storage grown as they are.
    std::string wide = "{\"a\":[";
    // This builds 20000 one-element inner arrays, so the outer array must grow many times while it
    // is read.
    for (int i = 0; i < 20000; ++i) {
        wide += i == 0 ? "[7]" : ",[7]";
    }
    wide += "],\"b\":[1,2]}";
    const TSAnyMap read = TSAnyMap::jsonToMap(wide);
    const TSAnyVector outer = TSAny::convert<TSAnyVector>(*read.find("a"));
    ASSERT_EQ(outer.size(), 20000u);
    // The last inner array is checked, since it is the element most exposed to the outer array's
    // growth.
    EXPECT_EQ(TSAny::convert<int>(TSAny::convert<TSAnyVector>(outer[19999])[0]), 7);
    EXPECT_EQ(TSAny::convert<TSAnyVector>(*read.find("b")).size(), 2u);
}

// Arrays grow as they are read; growing must not copy what they already hold, or a text of
// nested arrays costs the square of its size. "0.5" takes the text through the full parser, "1"
// keeps it in the plain reader, which counts no arrays in a text this long.
TEST(JsonReading, NestedArraysCostInProportionToTheTextLikeAFlatArray) {
    // Each number is run through both reading paths. costRatio compares the time of reading the
    // nested text with that of a flat array of the same length.
    for (const std::string number : {"0.5", "1"}) {
        const std::string nested = test::nestedArraysText(number, 500, 40000);
        const std::string flat = test::flatArrayText(number, nested.size());
        // The text must exceed 65536 bytes so that the comparison measures the long-text reading
        // described above.
        ASSERT_GT(nested.size(), 65536u);
        TSAnyMap read;
        const double ratio = test::costRatio([&] { read = TSAnyMap::jsonToMap(nested); },
                                             [&] { TSAnyMap::jsonToMap(flat); });
        EXPECT_LT(ratio, test::costRatioLimit) << number;
        // Every element kept its place.
        EXPECT_EQ(TSAnyMap::mapToJson(read), nlohmann::json::parse(nested).dump()) << number;
    }
}

// A text longer than the full parser takes is read by the fast reader alone: every valid text
// reads as it does when short, and a failure is of the same kind, at the byte where reading stopped.
TEST(JsonReading, ALongTextReadsAsAShortOneAndFailsWhereReadingStopped) {
    // One MiB plus one blank pushes every text past the length the full parser takes, while
    // trailing whitespace leaves the value unchanged.
    const std::string blanks((1 << 20) + 1, ' ');
    const std::vector<std::string> valid = {
        R"({"a":[0,-0,1.5,-1.5e1,1E2,1e+2,1e-400,-1e-400,2.5e-324,1.7976931348623157e308,1e39,0.1]})",
        R"({"a":[9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,)"
        R"(-9223372036854775808,-9223372036854775809,123456789012345678901234567890,)"
        R"(0.000000000000000000000000000000000000000000000000000000000000001e-300]})",
        R"({"s":["\"\\\/\b\f\n\r\t","\u00e9\u20AC\ud83d\ude00","\u0000x","\u007f",)"
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"]}",
        R"({"k\u00e9y":1,"k\n":2,"a":{"b":[true,false,null,{},[],{"c":[{"d":null}]}]},"a":{"e":1}})",
        "null",
        "[]",
        "\xEF\xBB\xBF{\"a\":1}",
        std::string("{\"a\":1}\0junk", 12),
        " \t\r\n{}",
    };
    for (const std::string& json : valid) {
        SCOPED_TRACE(json.substr(0, 60));
        // The short read serves as the reference, so each padded read must render exactly as its
        // unpadded form does.
        EXPECT_EQ(describe(TSAnyMap::jsonToMap(json + blanks)), describe(TSAnyMap::jsonToMap(json)));
    }
    // A long text whose top level is not an object still fails with the same invalid_iterator
    // kind.
    EXPECT_THROW(TSAnyMap::jsonToMap("[1]" + blanks), nlohmann::json::invalid_iterator);
    const std::vector<std::string> invalid = {
        R"({"a":1e400})", R"({"a":"\ud800"})", R"({"a":"\ud800\u0041"})", R"({"a":"\udc00"})",
        R"({"a":"\x"})", R"({"a":"\u12"})", "{\"a\":\"\xC3\"}", "{\"a\":\"\xED\xA0\x80\"}",
        "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\xF4\x90\x80\x80\"}", "{\"a\":\"x\ty\"}", R"({"a":01})",
        R"({"a":1.})", R"({"a":1e})", R"({"a":-})", R"({"a":tru})", R"({"a":"abc)", R"({"a":1,})",
        R"({"a":[1,]})", R"({"a" 1})", R"({1:1})", R"({"a":1} x)", "\xEF\xBB{}",
    };
    // Each invalid text must fail as parse_error both short and padded, so the long path refuses
    // exactly what the short one does.
    for (const std::string& json : invalid) {
        SCOPED_TRACE(json);
        EXPECT_THROW(TSAnyMap::jsonToMap(json), nlohmann::json::parse_error);
        EXPECT_THROW(TSAnyMap::jsonToMap(json + blanks), nlohmann::json::parse_error);
    }
    const std::string truncated = R"({"a":tru})" + blanks;
    try {
        TSAnyMap::jsonToMap(truncated);
        FAIL() << "accepted";
    } catch (const nlohmann::json::parse_error& failure) {
        // The long-text message gives only the byte offset and the total length: here 9 characters
        // plus 1048577 blanks, 1048586 bytes.
        EXPECT_EQ(failure.what(), "[json.exception.parse_error.101] parse error at byte 6: syntax error in a text of " +
                                      std::to_string(truncated.size()) +
                                      " bytes (a text this long is not read again for a finer message)");
    }
}

// Reading builds about 60 bytes for every 2 of "0,0,0": a text whose values would take more than
// the budget is refused before any is built, and so costs little more than a benign text of its
// size; a long array of floats within the budget is read.
TEST(JsonReading, ATextWhoseValuesWouldTakeMoreThan64MiBIsRefusedBeforeTheyAreBuilt) {
    // Each crafted text is 4 MiB. For the "0" unit that is about 2 Mi values, which at about 60
    // bytes per two characters would need roughly 120 MiB, well past the 64 MiB budget.
    constexpr std::size_t size = 4 << 20;
    // The loop stops once the text reaches size - 2 characters, and the closing "]}" adds the last
    // two, so every crafted text is about the same length.
    const auto repeated = [](const std::string& unit) {
        std::string text = "{\"pad\":[" + unit;
        while (text.size() < size - 2) {
            text += "," + unit;
        }
        return text + "]}";
    };
    // The benign text is the same length but holds a single string, so its values cost about its
    // size.
    std::string benign = "{\"pad\":\"" + std::string(size - 10, 'a') + "\"}";
    for (const std::string unit : {"0", "{}", "[]", "\"\"", "[[[]]]"}) {
        SCOPED_TRACE(unit);
        const std::string crafted = repeated(unit);
        // The peak is reset so that the following measurement covers only this refused read, which
        // must raise the peak by less than 8 MiB.
        test::resetPeakResident();
        const std::size_t before = test::residentBytes();
        try {
            TSAnyMap::jsonToMap(crafted);
            ADD_FAILURE() << "accepted";
        } catch (const std::length_error& failure) {
            EXPECT_STREQ(failure.what(), "JSON document too costly: its values would take more than 64 MiB in memory");
        }
        EXPECT_LT(test::peakResidentBytes() - before, std::size_t{8} << 20);
        // Refusing must take time comparable to reading the benign text, so the budget check
        // cannot itself cost in proportion to the values refused.
        const double ratio = test::costRatio(
            [&] { EXPECT_THROW(TSAnyMap::jsonToMap(crafted), std::length_error); },
            [&] { TSAnyMap::jsonToMap(benign); }, 3);
        EXPECT_LT(ratio, test::costRatioLimit);
    }
    std::string floats = "{\"samples\":[0.5";
    // 500000 floats at 10 characters each make about 5 MB of text, whose values fit the budget, so
    // the read succeeds.
    for (int i = 1; i < 500000; ++i) {
        floats += ",-0.123456";
    }
    floats += "]}";
    EXPECT_EQ(TSAny::convert<TSAnyVector>(*TSAnyMap::jsonToMap(floats).find("samples")).size(), 500000u);
}

// A text read holds about its characters: one that ends in an escape is decoded into a buffer
// sized for it, not doubled by the last append, and one just past the 15 characters kept inline
// takes a block of its size, not of 30.
TEST(JsonReading, ReadTextsHoldAboutTheirCharacters) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer adds to every allocation";
#endif
    // The heap is measured while the read map is still alive, since read is destroyed only after
    // the return value is computed.
    const auto heldBy = [](const std::string& text) {
        const std::size_t before = test::heapBytesInUse();
        const TSAnyMap read = TSAnyMap::jsonToMap(text);
        return test::heapBytesInUse() - before;
    };
    constexpr std::size_t length = 8 << 20;
    // Both texts decode to 8 MiB + 1 characters: the escaped one ends in "\n", decoded to one
    // byte. Both must stay under 9 MiB, which rules out a buffer doubled by the final append.
    const std::size_t escaped = heldBy("{\"a\":\"" + std::string(length, 'a') + "\\n\"}");
    const std::size_t plain = heldBy("{\"a\":\"" + std::string(length + 1, 'a') + "\"}");
    EXPECT_LT(escaped, length + length / 8) << escaped;
    EXPECT_LT(plain, length + length / 8) << plain;

    const auto strings = [](std::size_t characters) {
        std::string text = "{\"a\":[";
        for (int i = 0; i < 100000; ++i) {
            text += (i == 0 ? "\"" : ",\"") + std::string(characters, 'a') + "\"";
        }
        return text + "]}";
    };
    // The block of 16 characters and their NUL: 32 bytes with malloc's own.
    const std::size_t perString = (heldBy(strings(16)) - heldBy(strings(15))) / 100000;
    EXPECT_LE(perString, 32u);
}

TEST(JsonWriting, WritesCompactTextInKeyOrder) {
    TSAnyMap vectorOfEverything;
    struct Case {
        TSAnyMap map;
        const char* expected;
    };
    // An array passed to TSAny stores a float pointer, which is written as null.
    float samples[1] = {};
    const std::vector<Case> cases = {
        {TSAnyMap{{"b", 2}, {"a", 1}}, R"({"a":1,"b":2})"},
        {TSAnyMap{{"i", 1}, {"f", 1.0f}, {"d", 2.0}}, R"({"d":2.0,"f":1.0,"i":1})"},
        {TSAnyMap{{"f", 0.1f}, {"d", 0.1}}, R"({"d":0.1,"f":0.10000000149011612})"},
        {TSAnyMap{{"u", 4294967295u}, {"ll", -5LL}, {"ull", 18446744073709551615ULL}},
         R"({"ll":-5,"u":4294967295,"ull":18446744073709551615})"},
        {TSAnyMap{{"t", true}, {"s", "x y"}, {"n", TSAny()}, {"p", TSAny(samples)}},
         R"({"n":null,"p":null,"s":"x y","t":true})"},
        {TSAnyMap{{"nan", std::numeric_limits<float>::quiet_NaN()}, {"inf", std::numeric_limits<double>::infinity()}},
         R"({"inf":null,"nan":null})"},
        {TSAnyMap{{"s", "\xC3\xA9"}, {"q", "\"\\\n"}}, "{\"q\":\"\\\"\\\\\\n\",\"s\":\"\xC3\xA9\"}"},
        // Texts and keys that need escapes between plain ones; integers at their ends.
        {TSAnyMap{{"a", "plain"}, {"b\x01", std::string("n\0l", 3)}, {"c", "\x7F/"}, {"d", 0}},
         "{\"a\":\"plain\",\"b\\u0001\":\"n\\u0000l\",\"c\":\"\x7F/\",\"d\":0}"},
        {TSAnyMap{{"min", std::numeric_limits<int>::min()}, {"max", std::numeric_limits<int>::max()}, {"u", 0u},
                  {"llmin", std::numeric_limits<long long>::min()}},
         R"({"llmin":-9223372036854775808,"max":2147483647,"min":-2147483648,"u":0})"},
        {TSAnyMap{{"z", -0.0}, {"big", 1e300}, {"tiny", 5e-324}, {"f", 3.4028235e38f}},
         R"({"big":1e+300,"f":3.4028234663852886e+38,"tiny":5e-324,"z":-0.0})"},
        // Vector elements are written like map entries: nothing, pointers and 64-bit integers too.
        {TSAnyMap{{"v", TSAny{1, "x", 2.5f, true, TSAny(), 5LL, 6ULL, 7u, TSAny(samples),
                             TSAny(TSAnyMap{{"k", TSAny(TSAnyVector())}}), TSAny{TSAny()}}}},
         R"({"v":[1,"x",2.5,true,null,5,6,7,null,{"k":[]},[null]]})"},
        {TSAnyMap{}, "{}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TSAnyMap::mapToJson(c.map), c.expected);
    }
}

TEST(JsonWriting, RefusesCallablesAndInvalidUtf8) {
    // A lambda returning TSAny is stored as a callable value, which the writer must refuse.
    const TSAny callable([] { return TSAny(1); });
    try {
        TSAnyMap::mapToJson(TSAnyMap{{"a", 1}, {"getter", callable}});
        FAIL() << "callable written";
    } catch (const std::invalid_argument& failure) {
        const std::string text = failure.what();
        // rfind with position 0 succeeds only at the start, so this is a starts-with test on the
        // type name.
        EXPECT_EQ(text.rfind("Unsupported value type 'std::function<tessaron::TSAny ()>", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with("' for key: getter")) << text;
    }
    try {
        // A refused element inside a vector is reported without a key.
        TSAnyMap::mapToJson(TSAnyMap{{"list", TSAny{1, callable}}});
        FAIL() << "callable written";
    } catch (const std::invalid_argument& failure) {
        const std::string text = failure.what();
        EXPECT_EQ(text.rfind("Unsupported value type '", 0), 0u) << text;
        EXPECT_TRUE(text.ends_with("' in vector")) << text;
    }
    // Invalid UTF-8 is refused by the library's dump with type_error, not by TSAnyMap's own
    // invalid_argument.
    EXPECT_THROW(TSAnyMap::mapToJson(TSAnyMap{{"s", "\xC3"}}), nlohmann::json::type_error);
}

TEST(JsonRoundTrip, AnyMapReadFromJsonIsWrittenBackUnchanged) {
    const std::vector<std::string> texts = {
        R"({"a":[true,null,2.5,"x",{"c":-3}],"b":1})",
        R"({"n":3000000000})",
        R"({"big":[4294967296,-2147483649,18446744073709551615],"small":-1})",
        "{\"s\":\"\xC3\xA9\",\"t\":{\"u\":[[],{}]}}",
    };
    for (const std::string& text : texts) {
        // Each text is already compact and key-sorted, and every value writes back in the form it
        // was read, so the output equals the input.
        EXPECT_EQ(TSAnyMap::mapToJson(TSAnyMap::jsonToMap(text)), text);
    }
    EXPECT_EQ(TSAnyMap::mapToJson(TSAnyMap::jsonToMap(R"({"one":1.0,"tenth":0.1})")),
              R"({"one":1.0,"tenth":0.10000000149011612})");  // fractions read as float
    // 3000000000 was read as an unsigned int, so get<unsigned int> returns it without conversion.
    EXPECT_EQ(TSAnyMap::jsonToMap(R"({"n":3000000000})").get<unsigned int>("n"), 3000000000u);
}

} // namespace
} // namespace tessaron
