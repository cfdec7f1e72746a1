#pragma once

// How the connector is asked to stop from outside, so that it can end with status 0 instead of
// being killed. One implementation per platform:
//   POSIX systems: SIGINT or SIGTERM.
//   Windows: the named event STOP_EVENT_NAME, which the installer sets before it replaces or
//   removes the program, and Ctrl+C, Ctrl+Break or closing the console window. Windows ends the
//   process once its console handler returns, so on a close the handler waits until the
//   StopRequest is destroyed, after the stop is done.

#include <memory>
#include <string_view>

namespace quillbarrow {

// The Windows event, in the session's own namespace, that stops the connector when it is set.
inline constexpr const char* STOP_EVENT_NAME = "Local\\QuillbarrowConnectorStop";

// Listens for a stop request from its construction to its destruction. One at a time per
// process: a second one throws std::logic_error.
class StopRequest {
public:
    // Starts listening, replacing the signals' or console events' earlier handling until
    // destroyed. Throws std::runtime_error with the system's reason when it refuses. Windows
    // listens on the event named `event_name` (tests give their own); other systems don't use it.
    explicit StopRequest(std::string_view event_name = STOP_EVENT_NAME);
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Blocks until a stop has been requested, including one requested before the call.
    void wait();
    // Requests the stop from within the process.
    void request();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quillbarrow
