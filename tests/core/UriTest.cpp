/*
 * Checks the uri helpers that split text at its first slash into a resource before it and a path
 * after it, and split the path at every slash into segments. A table of inputs is run through all
 * four helpers. Text without a slash must then raise invalid_argument from each helper, and
 * getPathSegment must raise out_of_range for indices outside the path.
 */
#include "tessaron/core/Uri.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessaron {
namespace {

// segments lists the indices to query, and they can go past segmentCount: for "node1/" the count
// is 0, yet index 0 still answers an empty segment while index 1 is out of range.
struct SplitCase {
    std::string text;
    std::string resource;
    std::string path;
    int segmentCount;
    std::vector<std::string> segments;
};

TEST(Uri, SplitsResourcePathAndSegments) {
    const std::vector<SplitCase> cases = {
        {"node1/events/tick", "node1", "events/tick", 2, {"events", "tick"}},
        {"node1/", "node1", "", 0, {""}},
        {"/x", "", "x", 1, {"x"}},
        {"a/b//c", "a", "b//c", 3, {"b", "", "c"}},
        {"n/actions/start/extra", "n", "actions/start/extra", 3, {"actions", "start", "extra"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(uri::getResource(c.text), c.resource);
        EXPECT_EQ(uri::getPath(c.text), c.path);
        EXPECT_EQ(uri::getPathSegmentCount(c.text), c.segmentCount);
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_EQ(uri::getPathSegment(c.text, static_cast<int>(i)), c.segments[i]);
        }
    }
}

// Returns what() of the expected exception type. When the call returns normally it gives a marker
// string instead, so the comparison fails with a readable value; an exception of any other type
// escapes and fails the test.
template <typename Exception, typename Call>
std::string messageOf(Call call) {
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(Uri, TextWithoutSlashIsRefusedByEveryHelper) {
    EXPECT_EQ(messageOf<std::invalid_argument>([] { uri::getResource("node1"); }),
              "URI does not contain resource: node1");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { uri::getPath("node1"); }), "URI does not contain path: node1");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { uri::getPathSegmentCount("node1"); }),
              "URI does not contain path: node1");
    EXPECT_EQ(messageOf<std::invalid_argument>([] { uri::getPathSegment("node1", 0); }),
              "URI does not contain path: node1");
}

TEST(Uri, SegmentIndexBeyondTheLastOrNegativeIsOutOfRange) {
    EXPECT_EQ(messageOf<std::out_of_range>([] { uri::getPathSegment("node1/events/tick", 2); }),
              "Path segment index out of range: 2");
    EXPECT_EQ(messageOf<std::out_of_range>([] { uri::getPathSegment("node1/events/tick", -1); }),
              "Path segment index out of range: -1");
    EXPECT_EQ(messageOf<std::out_of_range>([] { uri::getPathSegment("node1/", 1); }),
              "Path segment index out of range: 1");
}

} // namespace
} // namespace tessaron
