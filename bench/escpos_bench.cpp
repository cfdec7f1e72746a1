// Rendering time of large receipts, reported as items per second, and of receipts drawn as
// raster pictures.

#include <benchmark/benchmark.h>

#include <string>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"

namespace {

using quillbarrow::json::Array;
using quillbarrow::json::Object;
using quillbarrow::json::Value;

// A receipt with `count` items; numbers as JSON numbers or as texts, as the cloud may send.
// `price_scale` multiplies every price: 1e17 makes every amount too wide for its row, so each
// item takes the path that moves the amount to a line of its own.
// `accented` gives names with letters outside ASCII (accents, Devanagari), which ASCII mode maps
// to ASCII before padding them.
Value large_receipt(std::size_t count, bool numbers_as_text, const char* paper_width,
                    double price_scale = 1, bool accented = false) {
    const char* accented_names[] = {"Crème brûlée ", "Samosa समोसा ", "Straße Brot ",
                                    "Masala Chai "};
    Array items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Object item;
        item.set("name", accented ? accented_names[i % 4] + std::to_string(i)
                                  : "Item number " + std::to_string(i) + " with a longer name");
        if (numbers_as_text) {
            item.set("qty", std::to_string(i % 7 + 1));
            item.set("price", std::to_string(i % 100) + ".25");
        } else {
            item.set("qty", static_cast<int>(i % 7 + 1));
            item.set("price", (static_cast<double>(i % 100) + 0.25) * price_scale);
        }
        items.emplace_back(std::move(item));
    }
    Object receipt{{"shop_name", "Corner Stores"},
                   {"address", "12 Mill Lane, Bath"},
                   {"gstin", "29ABCDE1234F1Z5"},
                   {"bill_id", "B-1042"},
                   {"created_at", "2026-12-20T18:05:09Z"},
                   {"paper_width", paper_width},
                   {"total", 12345.5}};
    receipt.set("items", std::move(items));
    return Value(std::move(receipt));
}

void render(benchmark::State& state, bool numbers_as_text, const char* paper_width,
            double price_scale = 1, bool accented = false) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const Value receipt = large_receipt(count, numbers_as_text, paper_width, price_scale, accented);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string stream = quillbarrow::printing::escpos_receipt(receipt);
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_EscposNumbers58(benchmark::State& state) {
    render(state, false, "58");
}
void BM_EscposTexts58(benchmark::State& state) {
    render(state, true, "58");
}
void BM_EscposNumbers112(benchmark::State& state) {
    render(state, false, "112");
}

void BM_EscposWideAmounts58(benchmark::State& state) {
    render(state, false, "58", 1e17);
}

void BM_EscposAccentedNames58(benchmark::State& state) {
    render(state, false, "58", 1, true);
}

// 10,000 items is the most a receipt may hold.
BENCHMARK(BM_EscposNumbers58)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscposWideAmounts58)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscposAccentedNames58)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A 50-item receipt whose every line with text of its own is a raster picture: the shop
// block, each item row and the footer in Devanagari, Tamil and accented Latin.
void raster(benchmark::State& state, const char* paper_width) {
    const char* names[] = {"मसाला चाय", "क्षत्रिय स्पेशल थाली", "தமிழ் காபி", "Crème brûlée",
                           "पनीर टिक्का रोल"};
    Array items;
    for (int i = 0; i < 50; ++i) {
        Object item;
        item.set("name", std::string(names[i % 5]) + " " + std::to_string(i));
        item.set("qty", i % 3 + 1);
        item.set("price", 10.5 + i);
        items.emplace_back(std::move(item));
    }
    Object receipt{{"shop_name", "शर्मा किराना स्टोर"},
                   {"address", "१२ मिल रोड, पुणे"},
                   {"gstin", "27ABCDE1234F1Z5"},
                   {"paper_width", paper_width},
                   {"total", 1234.5},
                   {"footer", "धन्यवाद, फिर आइए!"}};
    receipt.set("items", std::move(items));
    const Value value(std::move(receipt));
    const quillbarrow::printing::EscposOptions options{quillbarrow::printing::TextMode::raster};
    // The first receipt loads the fonts; a running connector does that once.
    benchmark::DoNotOptimize(quillbarrow::printing::escpos_receipt(value, options).data());
    for (auto _ : state) {
        const std::string stream = quillbarrow::printing::escpos_receipt(value, options);
        benchmark::DoNotOptimize(stream.data());
    }
}

void BM_EscposRaster50Items58(benchmark::State& state) {
    raster(state, "58");
}
void BM_EscposRaster50Items112(benchmark::State& state) {
    raster(state, "112");
}

BENCHMARK(BM_EscposRaster50Items58)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscposRaster50Items112)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscposTexts58)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EscposNumbers112)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
