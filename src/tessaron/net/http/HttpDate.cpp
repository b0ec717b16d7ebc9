/*
 * Writes and reads HTTP dates. formatHttpDate builds IMF-fixdate from UTC fields, taking the
 * English names from the tables rather than from the locale. parseHttpDate picks one of three
 * layouts by the fourth character and walks it with a Reader whose failure is sticky. It then
 * range-checks the fields and converts them with timegm.
 */
#include "tessaron/net/http/HttpDate.h"

#include <array>
#include <ctime>

namespace tessaron::http {
namespace {

constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> longDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

// Reads the text piece by piece; any mismatch leaves it failed.
struct Reader {
    std::string_view text;
    // Once false it stays false: expect consumes nothing and number and oneOf stop, so the caller
    // checks only once, at the end.
    bool ok = true;

    void expect(std::string_view literal) {
        ok = ok && text.substr(0, literal.size()) == literal;
        text.remove_prefix(ok ? literal.size() : 0);
    }
    // Reads exactly that many digits; number(2) on "6 " turns ok false after the 6 and returns 6,
    // which the caller then ignores.
    int number(std::size_t digits) {
        int value = 0;
        for (std::size_t i = 0; ok && i < digits; ++i) {
            ok = !text.empty() && text.front() >= '0' && text.front() <= '9';
            if (ok) {
                value = value * 10 + (text.front() - '0');
                text.remove_prefix(1);
            }
        }
        return value;
    }
    template <std::size_t count>
    int oneOf(const std::array<const char*, count>& names) {
        // Answers the index of the first name that prefixes the text, in table order; the parser
        // discards it for weekdays, so a weekday is checked only for spelling.
        for (std::size_t i = 0; ok && i < count; ++i) {
            const std::string_view name = names[i];
            if (text.substr(0, name.size()) == name) {
                text.remove_prefix(name.size());
                return static_cast<int>(i);
            }
        }
        ok = false;
        return 0;
    }
    void time(std::tm& date) {
        date.tm_hour = number(2);
        expect(":");
        date.tm_min = number(2);
        expect(":");
        date.tm_sec = number(2);
    }
};

} // namespace

std::string formatHttpDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Names in English whatever the locale.
    char text[40];
    // The month is left as three underscores to be replaced below, so no locale can change it; "06
    // ___ 1994 08:49:37 GMT" is 24 characters, well within the buffer.
    const std::size_t length = std::strftime(text, sizeof text, "%d ___ %Y %H:%M:%S GMT", &utc);
    std::string date = std::string(days[static_cast<std::size_t>(utc.tm_wday)]) + ", " + std::string(text, length);
    // Offset 8 is the placeholder: "Sun, " is 5 characters and "06 " is 3 more.
    date.replace(8, 3, months[static_cast<std::size_t>(utc.tm_mon)]);
    return date;
}

std::optional<std::time_t> parseHttpDate(std::string_view text) {
    std::tm date{};
    Reader reader{text};
    // The fourth character tells the forms apart: a comma after a three-letter day means
    // IMF-fixdate, a space means asctime, and anything else is read as RFC 850 with a full day
    // name.
    if (text.size() > 3 && text[3] == ',') {
        // IMF-fixdate.
        reader.oneOf(days);
        reader.expect(", ");
        date.tm_mday = reader.number(2);
        reader.expect(" ");
        date.tm_mon = reader.oneOf(months);
        reader.expect(" ");
        date.tm_year = reader.number(4) - 1900;
        reader.expect(" ");
        reader.time(date);
        reader.expect(" GMT");
    } else if (text.size() > 3 && text[3] == ' ') {
        // asctime: the day of the month padded with a space.
        reader.oneOf(days);
        reader.expect(" ");
        date.tm_mon = reader.oneOf(months);
        reader.expect(" ");
        // A space-padded day such as " 6" has one digit, while "16" has two.
        if (!reader.text.empty() && reader.text.front() == ' ') {
            reader.expect(" ");
            date.tm_mday = reader.number(1);
        } else {
            date.tm_mday = reader.number(2);
        }
        reader.expect(" ");
        reader.time(date);
        reader.expect(" ");
        date.tm_year = reader.number(4) - 1900;
    } else {
        // RFC 850.
        reader.oneOf(longDays);
        reader.expect(", ");
        date.tm_mday = reader.number(2);
        reader.expect("-");
        date.tm_mon = reader.oneOf(months);
        reader.expect("-");
        const int year = reader.number(2);
        // Years 70 to 99 stay in the 1900s and 00 to 69 move to the 2000s: 94 gives tm_year 94
        // (1994), and 05 gives 105 (2005).
        date.tm_year = year < 70 ? year + 100 : year;
        reader.expect(" ");
        reader.time(date);
        reader.expect(" GMT");
    }
    // Trailing text is refused, and a second of 60 is allowed for a leap second.
    if (!reader.ok || !reader.text.empty() || date.tm_mday < 1 || date.tm_mday > 31 || date.tm_hour > 23 ||
        date.tm_min > 59 || date.tm_sec > 60) {
        return std::nullopt;
    }
    // timegm reads the fields as UTC, and its error value -1 is answered with nothing.
    const std::time_t seconds = timegm(&date);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace tessaron::http
