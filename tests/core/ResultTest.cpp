/*
 * Tests Result<T>. An error with an empty message is still an error. value() on an error and
 * error() on a success throw runtime_error with fixed messages. A default Result<void> is a
 * success, and toAny turns it into a TSAny of type None. toAny keeps an error's message or wraps
 * the value. value() hands out a copy, a null object pointer counts as a success, and assignment
 * replaces whichever side was held.
 */
#include "tessaron/core/Result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaron {

// Only pointers to TessaronObject are used, so a declaration is enough.
class TessaronObject;

namespace {

constexpr const char* noValue = "Result does not contain a value, operation failed.";
constexpr const char* noError = "Result does not contain an error, operation was successful.";

// Answers the runtime_error's text, or "no failure" if read returns normally; other exception
// types escape and fail the test.
template <typename Read>
std::string runtimeErrorOf(Read read) {
    try {
        read();
        return "no failure";
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
}

TEST(Result, ErrorWithAnEmptyMessageIsStillAnError) {
    const Result<void> result = makeErrorResult<void>("");
    EXPECT_TRUE(result.isError());
    EXPECT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error().message, "");
    // value() throws even on Result<void>.
    EXPECT_EQ(runtimeErrorOf([&] { result.value(); }), noValue);
}

TEST(Result, SuccessfulVoidResultGivesTheEmptyMarkerAndAnEmptyTSAny) {
    // A default-constructed Result<void> is a success.
    const Result<void> result;
    EXPECT_TRUE(result.isSuccess());
    EXPECT_NO_THROW(result.value());
    EXPECT_EQ(runtimeErrorOf([&] { result.error(); }), noError);
    const Result<TSAny> asAny = result.toAny();
    ASSERT_TRUE(asAny.isSuccess());
    EXPECT_EQ(asAny.value().type(), TSAnyType::None);
}

TEST(Result, FailedStringResultKeepsItsMessageThroughToAny) {
    const Result<std::string> result = makeErrorResult<std::string>("Engine not found.");
    EXPECT_EQ(runtimeErrorOf([&] { result.value(); }), noValue);
    const Result<TSAny> asAny = result.toAny();
    ASSERT_TRUE(asAny.isError());
    EXPECT_EQ(asAny.error().message, "Engine not found.");

    const Result<TSAny> success = makeSuccessResult<std::string>("engine1").toAny();
    ASSERT_TRUE(success.isSuccess());
    EXPECT_EQ(success.value().type(), TSAnyType::String);
    EXPECT_EQ(TSAny::convert<std::string>(success.value()), "engine1");
}

TEST(Result, ValueReadBackIsACopy) {
    const Result<TSAny> result = makeSuccessResult<TSAny>(TSAny(TSAnyMap{{"a", 1}}));
    // Both the converted map and the TSAny copy are changed; the stored map must still hold its
    // single entry.
    TSAnyMap changed = TSAny::convert<TSAnyMap>(result.value());
    changed.set("b", 2);
    TSAny value = result.value();
    value = TSAny(changed);
    EXPECT_EQ(TSAny::convert<TSAnyMap>(result.value()).size(), 1u);
}

TEST(Result, NullObjectPointerIsASuccess) {
    const Result<TessaronObject*> result = makeSuccessResult<TessaronObject*>(nullptr);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value(), nullptr);
    EXPECT_TRUE(makeErrorResult<TessaronObject*>("No factory for type.").isError());
}

TEST(Result, AssignmentReplacesTheHeldSide) {
    Result<unsigned int> result = makeSuccessResult<unsigned int>(7);
    EXPECT_EQ(result.value(), 7u);
    result = makeErrorResult<unsigned int>("gone");
    EXPECT_EQ(result.error().message, "gone");
    EXPECT_EQ(runtimeErrorOf([&] { result.value(); }), noValue);
    // The copy taken before reassignment stays an error after the original becomes a success.
    Result<unsigned int> copy = result;
    result = Result<unsigned int>(3u);
    EXPECT_TRUE(copy.isError());
    EXPECT_EQ(result.value(), 3u);
}

} // namespace
} // namespace tessaron
