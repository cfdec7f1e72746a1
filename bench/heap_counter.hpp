#pragma once

// The heap that operator new has handed out, for benchmarks that report memory: a benchmark
// that includes this header and links heap_counter.cpp has every allocation through operator
// new counted by its usable size (the C libraries' own malloc calls are not).

#include <atomic>
#include <cstdint>

namespace heap {

// The bytes held now, and the most held at once since `peak` was last set (a benchmark sets it
// to `live` before the work it measures).
extern std::atomic<std::int64_t> live;
extern std::atomic<std::int64_t> peak;

}  // namespace heap
