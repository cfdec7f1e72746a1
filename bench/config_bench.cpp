// The cost of one configuration update (read, change, save) where the file lives: a save
// forces its text and the rename to stable storage, which a disk feels and tmpfs does not.
// The disk case uses the working directory; run the benchmark from a directory on the disk
// to be measured.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/config.hpp"

namespace {

namespace config = quillbarrow::config;
namespace json = quillbarrow::json;

void update_in(benchmark::State& state, const std::filesystem::path& base) {
    std::error_code error;
    if (!std::filesystem::is_directory(base, error)) {
        state.SkipWithError(("no directory " + base.string()).c_str());
        return;
    }
    const std::filesystem::path directory =
        base / ("quillbarrow-config-bench-" + std::to_string(::getpid()));
    const config::ConfigFile file(directory);
    config::save_config(file, {{"server_url", "https://pos.example"},
                               {"bridge_id", "br_7f3c2a"},
                               {"token", std::string(40, 't')},
                               {"printer_name", "Receipt"},
                               {"quick_printer_name", "Kitchen_80"}});
    int round = 0;
    for (auto _ : state) {
        config::update_config(file, [&](json::Object& settings) {
            settings.set("printer_name", ++round % 2 == 0 ? "Receipt" : "Kitchen_80");
        });
    }
    std::filesystem::remove_all(directory, error);
}

BENCHMARK_CAPTURE(update_in, disk, std::filesystem::current_path())
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(update_in, tmpfs, std::filesystem::path("/dev/shm"))
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
