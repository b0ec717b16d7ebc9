/*
 * Converts system-clock seconds to UTC calendar fields with gmtime_r and prints them as
 * "YYYY-MM-DDTHH:MM:SSZ". The two string-returning functions format with strftime and answer empty
 * text when gmtime_r fails. The buffer-writing function prints with snprintf into a local array
 * and copies it out only when exactly 20 characters came out, so the caller's buffer either gets
 * the whole timestamp with its terminator or is left untouched.
 */
#include "tessaron/core/Timestamp.h"

#include "tessaron/core/Precondition.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessaron {

namespace {

// 20 characters: 10 for the date, "T", 8 for the time and "Z".
constexpr std::size_t timestampLength = 20;

bool toUtc(std::time_t seconds, std::tm& calendar) {
    return ::gmtime_r(&seconds, &calendar) != nullptr;
}

std::time_t secondsNow() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

std::string format(std::time_t seconds) {
    std::tm calendar{};
    if (!toUtc(seconds, calendar)) {
        return {};
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &calendar);
    return std::string(text, length);
}

} // namespace

std::string formatTimestampISO8601(uint64_t millisecondsSinceEpoch) {
    // Integer division truncates to whole seconds: 1500 ms gives second 1, and 999 ms gives second
    // 0.
    return format(static_cast<std::time_t>(millisecondsSinceEpoch / 1000));
}

std::string formatCurrentTimestampISO8601() {
    return format(secondsNow());
}

std::size_t writeCurrentTimestampISO8601(char* buffer, std::size_t bufferSize) {
    TESSARON_PRECONDITION(buffer != nullptr || bufferSize == 0, 0);
    // 21 is the least that fits the 20 characters plus the terminating zero copied below.
    if (bufferSize < timestampLength + 1) {
        return 0;
    }
    std::tm calendar{};
    if (!toUtc(secondsNow(), calendar)) {
        return 0;
    }
    char text[64];
    const int length = std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ", calendar.tm_year + 1900,
                                     calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                                     calendar.tm_sec);
    if (length != static_cast<int>(timestampLength)) {
        return 0;  // a year beyond four digits
    }
    // The loop runs up to and including index 20, so the terminator snprintf put at text[20] is
    // copied too.
    for (std::size_t index = 0; index <= timestampLength; ++index) {
        buffer[index] = text[index];
    }
    return timestampLength;
}

} // namespace tessaron
