#include "text/time_text.hpp"

#include <cstdio>

namespace quillbarrow::text {
namespace {

// `format` takes year, month, day, hours, minutes and seconds, in that order.
std::string format_utc(std::chrono::system_clock::time_point time, const char* format) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss clock(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

}  // namespace

std::string utc_time(std::chrono::system_clock::time_point time) {
    return format_utc(time, "%04d-%02u-%02uT%02d:%02d:%02dZ");
}

std::string utc_stamp(std::chrono::system_clock::time_point time) {
    return format_utc(time, "%04d%02u%02uT%02d%02d%02dZ");
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    if (count != 0 && count % 1000 == 0) return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

}  // namespace quillbarrow::text
