#include "tessaron/net/http/HttpDate.h"

#include <ctime>

namespace tessaron::http {

std::string formatHttpDate(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Names in English whatever the locale.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%d ___ %Y %H:%M:%S GMT", &utc);
    std::string date = std::string(days[utc.tm_wday]) + ", " + std::string(text, length);
    date.replace(8, 3, months[utc.tm_mon]);
    return date;
}

} // namespace tessaron::http
