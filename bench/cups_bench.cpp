// Listing CUPS's printers against a private scheduler with 1 and 500 raw queues: the states of
// GET /printers (one IPP request), against the three lpstat listings they took before (-l -p,
// -a, -o); and discovery (lpstat -p and lpstat -e), against lpstat -p alone. Needs cupsd and
// the CUPS tools (Debian cups-daemon, cups-client); without them each benchmark says so.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/environment.hpp"
#include "platform/process_runner.hpp"
#include "platform/system_name.hpp"
#include "printing/transport/cups_printers.hpp"
#include "support/private_cupsd.hpp"

namespace {

using namespace quillbarrow;

// One scheduler per queue count, made on first use and kept for the run; CUPS_SERVER names it.
testing::PrivateCupsd& scheduler_with(int queues) {
    static std::map<int, std::unique_ptr<testing::PrivateCupsd>> schedulers;
    auto& cupsd = schedulers[queues];
    if (!cupsd) {
        cupsd = std::make_unique<testing::PrivateCupsd>();
        for (int i = 0; i < queues; ++i) cupsd->add_raw_queue("Queue_" + std::to_string(i));
    }
    ::setenv("CUPS_SERVER", cupsd->server().c_str(), 1);
    return *cupsd;
}

// Runs `body` against a scheduler of state.range(0) queues, or reports why it can't.
template <typename Body>
void with_scheduler(benchmark::State& state, Body body) {
    try {
        scheduler_with(static_cast<int>(state.range(0)));
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
        return;
    }
    body();
}

void lpstat(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "lpstat");
    benchmark::DoNotOptimize(platform::run_process(
        arguments, {}, std::chrono::seconds(5),
        printing::cups_tool_environment(platform::system_name(), platform::current_environment())));
}

void BM_StatesOverIpp(benchmark::State& state) {
    with_scheduler(state, [&] {
        const auto printers = printing::make_cups_printers();
        for (auto _ : state) benchmark::DoNotOptimize(printers->printer_states());
    });
}

void BM_StatesThroughThreeLpstatListings(benchmark::State& state) {
    with_scheduler(state, [&] {
        for (auto _ : state) {
            lpstat({"-l", "-p"});
            lpstat({"-a"});
            lpstat({"-o"});
        }
    });
}

void BM_DiscoveryThroughLpstatDashPAndDashE(benchmark::State& state) {
    with_scheduler(state, [&] {
        const auto printers = printing::make_cups_printers();
        for (auto _ : state) benchmark::DoNotOptimize(printers->discover_printers());
    });
}

void BM_DiscoveryThroughLpstatDashPAlone(benchmark::State& state) {
    with_scheduler(state, [&] {
        for (auto _ : state) lpstat({"-p"});
    });
}

BENCHMARK(BM_StatesOverIpp)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesThroughThreeLpstatListings)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryThroughLpstatDashPAndDashE)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryThroughLpstatDashPAlone)->Arg(1)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
