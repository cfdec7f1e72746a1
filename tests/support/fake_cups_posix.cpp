#include "support/fake_cups.hpp"

#include <stdexcept>
#include <utility>

namespace quillbarrow::testing {
namespace {

// The directory as a single-quoted shell word; temporary directories never hold a quote.
std::string quoted(const std::filesystem::path& path) {
    std::string text = path.string();
    if (text.find('\'') != std::string::npos)
        throw std::runtime_error("unexpected quote in " + text);
    return "'" + text + "'";
}

constexpr std::string_view SYSTEM_PATH = "PATH=/usr/bin:/bin\nexport PATH\n";

}  // namespace

FakeCups::FakeCups(const std::vector<std::string>& printers)
    : bin_dir_(root_ / "bin"), state_dir_(root_ / "state"), capture_dir_(root_ / "lp-calls") {
    std::filesystem::create_directories(bin_dir_);
    std::filesystem::create_directories(state_dir_);
    std::filesystem::create_directories(capture_dir_);
    set_printers(printers);

    const std::string state = quoted(state_dir_);
    // `lpstat -e` lists the names alone, `lpstat -p` a printer line for each.
    write_script(bin_dir_ / "lpstat", std::string(SYSTEM_PATH) +
                                          "while IFS= read -r name; do\n"
                                          "  if [ \"$1\" = -e ]; then printf '%s\\n' \"$name\"\n"
                                          "  else printf 'printer %s is idle.  enabled since "
                                          "Sun 20 Dec 2026 10:00:00 PM UTC\\n' \"$name\"; fi\n"
                                          "done < " +
                                          state + "/printers\n");

    // Each call claims the next free number with mkdir, which is atomic, so concurrent calls
    // never share a record.
    write_script(bin_dir_ / "lp",
                 std::string(SYSTEM_PATH) + "calls=" + quoted(capture_dir_) + "\nstate=" + state +
                     "\n"
                     "n=1\n"
                     "while ! mkdir \"$calls/$n\" 2>/dev/null; do n=$((n + 1)); done\n"
                     "i=0\n"
                     "for argument in \"$@\"; do\n"
                     "  i=$((i + 1))\n"
                     "  printf '%s' \"$argument\" > \"$calls/$n/argument-$i\"\n"
                     "done\n"
                     "cat > \"$calls/$n/input\"\n"
                     "waited=0\n"
                     "while [ -f \"$state/lp-hold\" ] && [ $waited -lt 200 ]; do\n"
                     "  sleep 0.05\n"
                     "  waited=$((waited + 1))\n"
                     "done\n"
                     "if [ -f \"$state/lp-error\" ]; then\n"
                     "  cat \"$state/lp-error\" >&2\n"
                     "  exit 1\n"
                     "fi\n"
                     "echo \"request id is fake-$n (1 file(s))\"\n");
}

void FakeCups::set_printers(const std::vector<std::string>& printers) {
    std::string lines;
    for (const std::string& printer : printers) lines += printer + "\n";
    // Replaced by rename, so that an lpstat running meanwhile reads the old list or the new.
    write_file(state_dir_ / "printers.new", lines);
    std::filesystem::rename(state_dir_ / "printers.new", state_dir_ / "printers");
}

void FakeCups::remove_lpstat() {
    std::filesystem::remove(bin_dir_ / "lpstat");
}

void FakeCups::fail_lp(std::string_view error_text) {
    write_file(state_dir_ / "lp-error", error_text);
}

void FakeCups::hold_lp() {
    write_file(state_dir_ / "lp-hold", "");
}

void FakeCups::release_lp() {
    std::filesystem::remove(state_dir_ / "lp-hold");
}

std::vector<LpCall> FakeCups::lp_calls() const {
    std::vector<LpCall> calls;
    for (int number = 1; std::filesystem::exists(capture_dir_ / std::to_string(number)); ++number) {
        const auto call_dir = capture_dir_ / std::to_string(number);
        LpCall call;
        for (int index = 1;; ++index) {
            const auto argument = call_dir / ("argument-" + std::to_string(index));
            if (!std::filesystem::exists(argument)) break;
            call.arguments.push_back(read_file(argument));
        }
        if (std::filesystem::exists(call_dir / "input")) call.input = read_file(call_dir / "input");
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace quillbarrow::testing
