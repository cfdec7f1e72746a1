// Network receipt printers against the tests' printer simulator on loopback: a print of 1 KB
// to 1 MiB (connection, two status exchanges and the bytes); a state listing of 1 and 8 ready
// printers, and of 8 with one that never answers, which costs the listing's limit once; and
// what the printer set adds to a print on a system printer (one read of the configuration).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "config/network_printers.hpp"
#include "printing/transport/printer_set.hpp"
#include "printing/transport/tcp_printers.hpp"
#include "support/escpos_printer_simulator.hpp"
#include "support/fake_printers.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quillbarrow;
using testing::EscposPrinterSimulator;

printing::TcpTimeouts fresh_states() {
    printing::TcpTimeouts timeouts;
    timeouts.state_refresh = std::chrono::milliseconds(0);  // every listing asks
    return timeouts;
}

void BM_PrintToANetworkPrinter(benchmark::State& state) {
    EscposPrinterSimulator simulator;
    const std::vector<printing::NetworkPrinter> list{{"Bar", "127.0.0.1", simulator.port()}};
    const auto printers = printing::make_tcp_printers([&] { return list; });
    const std::string receipt(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(printers->print_raw(receipt, "Bar"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PrintToANetworkPrinter)
    ->Arg(1024)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

void BM_ListReadyPrinters(benchmark::State& state) {
    std::vector<std::unique_ptr<EscposPrinterSimulator>> simulators;
    std::vector<printing::NetworkPrinter> list;
    for (int i = 0; i < state.range(0); ++i) {
        simulators.push_back(std::make_unique<EscposPrinterSimulator>());
        list.push_back({"Printer " + std::to_string(i), "127.0.0.1", simulators.back()->port()});
    }
    const auto printers = printing::make_tcp_printers([&] { return list; }, fresh_states());
    for (auto _ : state) benchmark::DoNotOptimize(printers->printer_states());
}
BENCHMARK(BM_ListReadyPrinters)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_ListWithOneSilentPrinter(benchmark::State& state) {
    std::vector<std::unique_ptr<EscposPrinterSimulator>> simulators;
    std::vector<printing::NetworkPrinter> list;
    for (int i = 0; i < 8; ++i) {
        simulators.push_back(std::make_unique<EscposPrinterSimulator>(
            EscposPrinterSimulator::Switches{.silent = i == 0}));
        list.push_back({"Printer " + std::to_string(i), "127.0.0.1", simulators.back()->port()});
    }
    const auto printers = printing::make_tcp_printers([&] { return list; }, fresh_states());
    for (auto _ : state) benchmark::DoNotOptimize(printers->printer_states());
}
BENCHMARK(BM_ListWithOneSilentPrinter)->Iterations(3)->Unit(benchmark::kMillisecond);

// A print on a system printer through the set, beside 4 network printers in the configuration.
void BM_RouteASystemPrint(benchmark::State& state) {
    testing::TempDir directory;
    const config::ConfigFile file(directory.path());
    json::Object stored;
    for (int i = 0; i < 4; ++i) {
        config::set_network_printer(stored, {"Network " + std::to_string(i), "192.0.2.1", 9100});
    }
    config::save_config(file, stored);
    auto system = std::make_unique<testing::FakePrinters>(std::vector<std::string>{"Counter"});
    std::vector<std::unique_ptr<printing::PrinterAccess>> transports;
    transports.push_back(std::move(system));
    transports.push_back(printing::make_tcp_printers(
        [&] { return config::network_printers(config::load_config(file)); }));
    printing::PrinterSet set(std::move(transports));
    for (auto _ : state) benchmark::DoNotOptimize(set.page_route("Counter"));
}
BENCHMARK(BM_RouteASystemPrint)->Unit(benchmark::kMicrosecond);

}  // namespace
