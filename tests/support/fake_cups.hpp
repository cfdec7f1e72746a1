#pragma once

// Fake CUPS command-line tools for tests: an `lpstat` that lists the printers named in a file
// (rewritable between requests) and an `lp` that records each call's arguments and standard
// input, and can be held (slow) or made to fail.
//
// The PATH it gives holds only its own bin directory, so the real CUPS tools never run; the
// scripts set their own PATH for the few system commands they use. Its CUPS_SERVER names a
// socket where nothing listens, so that no IPP request reaches a real scheduler either: printer
// states come back empty and followed jobs unknown.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

struct LpCall {
    std::vector<std::string> arguments;
    std::string input;  // the bytes lp read from its standard input
};

class FakeCups {
public:
    explicit FakeCups(const std::vector<std::string>& printers = {});

    // The printers that lpstat reports from its next run on, in this order.
    void set_printers(const std::vector<std::string>& printers);
    // Removes lpstat, as on a system without CUPS.
    void remove_lpstat();

    // From the next call on, lp writes `error_text` to standard error and exits with status 1.
    void fail_lp(std::string_view error_text);
    // A slow printer: from the next call on, lp reads its input and then waits until
    // release_lp() (or 10 seconds) before it answers.
    void hold_lp();
    void release_lp();

    // Every lp call so far, in the order they started.
    std::vector<LpCall> lp_calls() const;

    const std::filesystem::path& bin_dir() const { return bin_dir_; }
    // The value of PATH under which the tools run: the bin directory alone.
    std::string path() const { return bin_dir_.string(); }
    // The value of CUPS_SERVER for IPP: a socket path where nothing listens.
    std::string server() const { return (root_ / "no-scheduler.sock").string(); }

private:
    TempDir root_;
    std::filesystem::path bin_dir_;
    std::filesystem::path state_dir_;
    std::filesystem::path capture_dir_;
};

}  // namespace quillbarrow::testing
