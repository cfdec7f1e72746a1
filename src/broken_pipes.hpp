#pragma once

// Writing to a pipe whose reader has gone (standard error through `| tee`, a supervisor or a
// log collector that stopped) must fail that one write, not end the process. One
// implementation per platform: POSIX systems ignore SIGPIPE, so such a write fails with EPIPE;
// Windows has no such signal. The programs that printing runs get SIGPIPE back at its default
// (platform/process_runner.hpp).

namespace quillbarrow {

// Called once at start-up, before any thread is started.
void ignore_broken_pipes();

}  // namespace quillbarrow
