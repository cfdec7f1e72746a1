#pragma once

// A slow scheduler made of a fast one: a unix-socket relay that holds each connection for
// `delay` before it passes it through to the target socket, both ways, until either side
// closes. For tests of what callers do while the scheduler takes its time. POSIX only.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_descriptor.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::testing {

class DelayingRelay {
public:
    DelayingRelay(std::filesystem::path target, std::chrono::milliseconds delay);
    // Stops accepting, ends every connection under way and joins its threads.
    ~DelayingRelay();
    DelayingRelay(const DelayingRelay&) = delete;
    DelayingRelay& operator=(const DelayingRelay&) = delete;

    // The socket to connect to, as CUPS_SERVER takes it.
    const std::string& path() const { return path_; }
    // The connections accepted so far.
    std::size_t connections() const { return accepted_; }

private:
    void accept_loop();
    void relay(platform::FileDescriptor client);

    TempDir dir_;
    std::string path_;
    std::filesystem::path target_;
    std::chrono::milliseconds delay_;
    platform::FileDescriptor listener_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mutex_;  // guards connections_
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace quillbarrow::testing
