/*
 * Tests AudioBusFormat, which holds a sample rate, a channel count and a frame count and counts as
 * set only when all three are non-zero. It also tests the format lists AudioBusFormatArray<N> and
 * AudioBusFormatVector through their AudioBusFormatList base. The areas covered are matching, set
 * and partly-set queries, comparison, assignment and out-of-range access. Matching copies a set
 * format onto unset ones and fails without changes when two set formats differ. The case tables
 * list the inputs together with both sides' expected values after each call.
 */
#include "tessaron/audio/AudioBusFormat.h"
#include "tessaron/audio/AudioBusFormatArray.h"
#include "tessaron/audio/AudioBusFormatVector.h"

#include "support/CapturingLogDestination.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaron {
namespace {

using test::CapturingLogDestination;

// A default format equals (0, 0, 0), as the reset and toString checks show.
const AudioBusFormat unset;
// The argument order is sample rate, channels, frames, the same order toString prints.
const AudioBusFormat F(48000, 2, 512);
// G differs from F only in its rate, so the two conflict whenever both are set.
const AudioBusFormat G(44100, 2, 512);

TEST(AudioBusFormat, IsSetOnlyWhenAllThreeNumbersAreNonZero) {
    EXPECT_TRUE(F.isSet());
    EXPECT_FALSE(AudioBusFormat(48000, 0, 512).isSet());
    EXPECT_FALSE(AudioBusFormat(0, 2, 512).isSet());
    EXPECT_FALSE(AudioBusFormat(48000, 2, 0).isSet());
    AudioBusFormat format = F;
    // reset brings all three numbers back to zero.
    format.reset();
    EXPECT_EQ(format, AudioBusFormat(0, 0, 0));
    EXPECT_NE(format, F);
}

TEST(AudioBusFormat, ToStringNamesEachFieldInPlainDecimal) {
    EXPECT_EQ(F.toString(), "(sampleRate: 48000, numberOfChannels: 2, numberOfFrames: 512)");
    EXPECT_EQ(unset.toString(), "(sampleRate: 0, numberOfChannels: 0, numberOfFrames: 0)");
}

TEST(AudioBusFormat, MatchSpreadsASetFormatOrReportsAConflict) {
    struct Case {
        AudioBusFormat a, b;
        bool matches;
        AudioBusFormat aAfter, bAfter;
    };
    // When exactly one side is set, it is copied onto the other. Two set formats that differ give
    // false and leave both unchanged.
    const std::vector<Case> cases = {
        {unset, unset, true, unset, unset},
        {F, unset, true, F, F},
        {unset, F, true, F, F},
        {F, F, true, F, F},
        {F, G, false, F, G},
        {AudioBusFormat(48000, 0, 512), F, true, F, F},  // a partly filled format counts as unset
    };
    for (const Case& c : cases) {
        AudioBusFormat a = c.a;
        AudioBusFormat b = c.b;
        // Works on copies, so the table's expected values stay fixed.
        EXPECT_EQ(AudioBusFormat::matchBusFormats(a, b), c.matches) << c.a.toString() << " " << c.b.toString();
        EXPECT_EQ(a, c.aAfter);
        EXPECT_EQ(b, c.bAfter);
    }
}

TEST(AudioBusFormatList, MatchingOneListSpreadsItsOnlySetFormat) {
    struct Case {
        std::vector<AudioBusFormat> formats;
        bool matches;
        std::vector<AudioBusFormat> after;
    };
    // With {unset, F, G} the conflict makes matching fail, and even the unset entry stays unset.
    // All-unset and empty lists match without changes.
    const std::vector<Case> cases = {
        {{unset, F, unset}, true, {F, F, F}},
        {{F, G}, false, {F, G}},
        {{unset, F, G}, false, {unset, F, G}},
        {{unset, unset}, true, {unset, unset}},
        {{}, true, {}},
    };
    for (const Case& c : cases) {
        AudioBusFormatVector list(c.formats);
        EXPECT_EQ(AudioBusFormatList::matchBusFormats(list), c.matches) << list.toString();
        EXPECT_EQ(list.busFormats, c.after);
    }
}

TEST(AudioBusFormatList, MatchingTwoListsNeedsASetFormatSomewhere) {
    struct Case {
        std::vector<AudioBusFormat> a, b;
        bool matches;
        std::vector<AudioBusFormat> aAfter, bAfter;
    };
    // Two lists with no set format anywhere, empty ones included, do not match. One set format
    // spreads to every entry of both lists, and a conflict leaves both unchanged.
    const std::vector<Case> cases = {
        {{unset}, {unset}, false, {unset}, {unset}},
        {{}, {}, false, {}, {}},
        {{unset}, {F}, true, {F}, {F}},
        {{F, unset}, {unset, unset}, true, {F, F}, {F, F}},
        {{F}, {unset, G}, false, {F}, {unset, G}},
        {{}, {unset, F}, true, {}, {F, F}},
    };
    for (const Case& c : cases) {
        AudioBusFormatVector a(c.a);
        AudioBusFormatVector b(c.b);
        EXPECT_EQ(AudioBusFormatList::matchBusFormats(a, b), c.matches) << a.toString() << " " << b.toString();
        EXPECT_EQ(a.busFormats, c.aAfter);
        EXPECT_EQ(b.busFormats, c.bAfter);
    }
}

TEST(AudioBusFormatList, AnEmptyListIsSetButNotPartlySet) {
    AudioBusFormatArray<0> empty;
    // An empty list counts as set, since it has no unset entry, but not as partly set.
    EXPECT_TRUE(empty.isSet());
    EXPECT_FALSE(empty.isPartlySet());
    EXPECT_EQ(empty.toString(), "[]");

    AudioBusFormatArray<2> half;
    // getBusFormat returns a reference, so assigning through it writes the list.
    half.getBusFormat(1) = F;
    EXPECT_FALSE(half.isSet());
    EXPECT_TRUE(half.isPartlySet());
    half.getBusFormat(0) = G;
    EXPECT_TRUE(half.isSet());
    // toString joins the formats with ", " inside brackets.
    EXPECT_EQ(half.toString(), "[" + G.toString() + ", " + F.toString() + "]");
    half.reset();
    EXPECT_FALSE(half.isPartlySet());
}

TEST(AudioBusFormatList, ListsCompareByLengthAndFormats) {
    AudioBusFormatArray<2> array;
    AudioBusFormatVector vector(2);
    // Lists of different kinds compare equal when they have the same length and equal formats.
    EXPECT_EQ(array, vector);
    EXPECT_NE(array, AudioBusFormatVector(3));
    vector.getBusFormat(1) = F;
    EXPECT_NE(array, vector);
    EXPECT_NE(AudioBusFormatArray<0>(), AudioBusFormatArray<1>());
}

TEST(AudioBusFormatList, AssigningFromAnyListOfTheSameLengthCopiesItsFormats) {
    AudioBusFormatVector source(std::vector<AudioBusFormat>{F, G});
    AudioBusFormatArray<2> target;
    AudioBusFormatList& asList = target;
    // Assigning through the base reference copies a vector's formats into an array of the same
    // length.
    asList = source;
    EXPECT_EQ(target.busFormats[0], F);
    EXPECT_EQ(target.busFormats[1], G);

    AudioBusFormatArray<3> longer;
    CapturingLogDestination capture;
    // A length mismatch logs the failed check and leaves the target unchanged.
    longer = static_cast<const AudioBusFormatList&>(source);
    EXPECT_TRUE(capture.contains("getNumberOfBuses() == other.getNumberOfBuses()"));
    EXPECT_FALSE(longer.isPartlySet());
}

TEST(AudioBusFormatList, SameKindCopiesTakeTheFormats) {
    AudioBusFormatArray<1> a;
    a.getBusFormat(0) = F;
    AudioBusFormatArray<1> b;
    b = a;
    EXPECT_EQ(b.busFormats[0], F);

    AudioBusFormatVector v(std::vector<AudioBusFormat>{G});
    AudioBusFormatVector w(3);
    // A vector assigned from a vector takes the source's length, 1 here instead of 3.
    w = v;
    EXPECT_EQ(w.busFormats, std::vector<AudioBusFormat>{G});
}

TEST(AudioBusFormatList, AnIndexOutOfRangeIsRefusedWithAScratchFormat) {
    AudioBusFormatArray<1> array;
    AudioBusFormatVector vector(1);
    for (AudioBusFormatList* list : std::vector<AudioBusFormatList*>{&array, &vector}) {
        CapturingLogDestination capture;
        // An out-of-range index logs the failed check and returns a reference outside the list.
        AudioBusFormat& scratch = list->getBusFormat(1);
        EXPECT_TRUE(capture.contains("busIndex < busFormats.size()"));
        scratch = F;  // writes nowhere that matters
        EXPECT_FALSE(list->isPartlySet());
        // A later out-of-range call still returns an unset format, even though F was written at
        // the earlier one.
        EXPECT_FALSE(list->getBusFormat(7).isSet());
    }
}

} // namespace
} // namespace tessaron
