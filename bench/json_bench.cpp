// Parse and write costs of the JSON value, its memory per element, and the number texts that
// every receipt line uses.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "heap_counter.hpp"
#include "json/value.hpp"
#include "text/numbers.hpp"

namespace {

namespace json = quillbarrow::json;

std::string object_text(std::int64_t members) {
    std::string text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i > 0) text += ',';
        text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

std::string receipt_text() {
    std::string items;
    for (int i = 0; i < 40; ++i) {
        if (i > 0) items += ',';
        items += R"({"name": "Masala Dosa \u00e9", "qty": 2, "price": 12.5})";
    }
    return R"({"shop_name": "Corner Caf\u00e9", "bill_id": "B-1042", "created_at": )"
           R"("2026-12-20T23:15:00.123Z", "paper_width": "80", "items": [)" +
           items + R"(], "subtotal": 1000.0, "cgst": 25.0, "sgst": 25.0, "total": 1050.0})";
}

// Each member is a new key, so a lookup that scans the members makes this quadratic.
void BM_ParseLargeObject(benchmark::State& state) {
    const std::string text = object_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();

void BM_FindInLargeObject(benchmark::State& state) {
    const json::Value value = json::parse(object_text(1 << 16));
    std::int64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value.find("key" + std::to_string(i++ & 0xFFFF)));
    }
}
BENCHMARK(BM_FindInLargeObject);

void BM_ParseReceipt(benchmark::State& state) {
    const std::string text = receipt_text();
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseReceipt);

void BM_WriteCompactReceipt(benchmark::State& state) {
    const json::Value value = json::parse(receipt_text());
    for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(value));
}
BENCHMARK(BM_WriteCompactReceipt);

// A top-level array of `count` copies of `element`.
std::string repeated_array(std::string_view element, std::int64_t count) {
    std::string text = "[";
    text.reserve(static_cast<std::size_t>(count) * (element.size() + 1) + 2);
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += element;
    }
    return text + "]";
}

// Heap bytes per array element: what the parsed value keeps (`bytes_per_element`) and the most
// that parsing held at once, text excluded (`peak_bytes_per_element`); also per byte of text.
void memory_per_element(benchmark::State& state, std::string_view element) {
    const std::int64_t count = state.range(0);
    const std::string text = repeated_array(element, count);
    std::int64_t kept = 0;
    std::int64_t held = 0;
    for (auto _ : state) {
        const std::int64_t before = heap::live.load();
        heap::peak = before;
        json::Value value = json::parse(text);
        kept = heap::live.load() - before;
        held = heap::peak.load() - before;
        benchmark::DoNotOptimize(value);
    }
    const double elements = static_cast<double>(count);
    state.counters["bytes_per_element"] = static_cast<double>(kept) / elements;
    state.counters["peak_bytes_per_element"] = static_cast<double>(held) / elements;
    state.counters["peak_bytes_per_text_byte"] =
        static_cast<double>(held) / static_cast<double>(text.size());
}

void BM_MemoryEmptyArrays(benchmark::State& state) {
    memory_per_element(state, "[]");
}
void BM_MemoryZeros(benchmark::State& state) {
    memory_per_element(state, "0");
}
void BM_MemoryEmptyObjects(benchmark::State& state) {
    memory_per_element(state, "{}");
}
void BM_MemoryShortStrings(benchmark::State& state) {
    memory_per_element(state, R"("ab")");
}
void BM_MemorySmallObjects(benchmark::State& state) {
    memory_per_element(state, R"({"k":0})");
}
BENCHMARK(BM_MemoryEmptyArrays)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryZeros)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryEmptyObjects)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryShortStrings)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemorySmallObjects)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_NumberTexts(benchmark::State& state) {
    double value = 1234.5678;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillbarrow::text::shortest_double(value));
        benchmark::DoNotOptimize(quillbarrow::text::grouped_fixed2(value));
        benchmark::DoNotOptimize(quillbarrow::text::quantity_text(value));
        value += 0.37;
    }
}
BENCHMARK(BM_NumberTexts);

}  // namespace
