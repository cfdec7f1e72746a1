// Drawing A4 invoices of many pages: time per invoice and per item, its pages, the size of the
// document, the most heap that the C++ side held at once, and the process's peak resident
// memory (run one benchmark alone, with --benchmark_filter, for a figure of its own).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "heap_counter.hpp"
#include "json/value.hpp"
#include "printing/documents/receipt_preview.hpp"
#include "printing/drawing/svg_device_context.hpp"

namespace {

using quillbarrow::json::Array;
using quillbarrow::json::Object;
using quillbarrow::json::Value;
namespace printing = quillbarrow::printing;

constexpr double MIB = 1024.0 * 1024.0;

// A tax invoice with the whole shop block, a payment line and `count` items.
Value invoice(std::int64_t count) {
    Array items;
    items.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        items.emplace_back(
            Object{{"name", "Item number " + std::to_string(i) + " with a longer name"},
                   {"qty", static_cast<int>(i % 7 + 1)},
                   {"price", static_cast<double>(i % 100) + 0.25}});
    }
    return Value(Object{{"shop_name", "Sharma & Sons General Store"},
                        {"address", "14 MG Road, Camp, Pune 411001"},
                        {"phone", "+91 20 2612 3456"},
                        {"website", "www.sharmaandsons.in"},
                        {"gstin", "27ABCDE1234F1Z5"},
                        {"bill_id", "INV-2026-00421"},
                        {"created_at", "2026-12-20T18:45:10"},
                        {"items", Value(std::move(items))},
                        {"subtotal", 2533.75},
                        {"total", 2625},
                        {"payment_method", "UPI"}});
}

int occurrences(std::string_view text, std::string_view part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The process's peak resident memory: it counts cairo's own allocations, which heap:: doesn't.
double max_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0 / MIB;
}

template <typename Draw>
void draw_invoices(benchmark::State& state, Draw draw, std::string_view page_mark) {
    const Value receipt = invoice(state.range(0));
    std::string document;
    std::int64_t held = 0;
    for (auto _ : state) {
        const std::int64_t before = heap::live.load();
        heap::peak = before;
        document = draw(receipt);
        held = heap::peak.load() - before;
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["pages"] = occurrences(document, page_mark);
    state.counters["document_mib"] = static_cast<double>(document.size()) / MIB;
    state.counters["peak_heap_mib"] = static_cast<double>(held) / MIB;
    state.counters["max_rss_mib"] = max_rss_mib();
}

// The preview's SVG at 96 dpi, pages one below the other.
void BM_A4InvoiceSvg(benchmark::State& state) {
    draw_invoices(
        state,
        [](const Value& receipt) {
            return printing::a4_invoice_svg(receipt, printing::svg_page(210, 297, 96));
        },
        "<g transform=");
}

// The PDF that CUPS systems print.
void BM_A4InvoicePdf(benchmark::State& state) {
    draw_invoices(
        state, [](const Value& receipt) { return printing::a4_invoice_pdf(receipt); },
        "/Type /Page %");
}

}  // namespace

BENCHMARK(BM_A4InvoiceSvg)->Arg(35)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_A4InvoicePdf)->Arg(35)->Arg(10000)->Unit(benchmark::kMillisecond);
