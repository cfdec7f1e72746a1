#pragma once

// Times as the connector writes them in its log, its answers and its file names.

#include <chrono>
#include <string>

namespace quillbarrow::text {

// UTC to the second, ISO 8601: "2026-12-20T23:15:00Z".
std::string utc_time(std::chrono::system_clock::time_point time);

// The same without separators, for file names: "20261220T231500Z".
std::string utc_stamp(std::chrono::system_clock::time_point time);

// A limit as messages name it: "60 s", or "300 ms", "1500 ms" for one that isn't whole seconds.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace quillbarrow::text
