#pragma once

// The Windows side of StopRequest that tests reach.

#include <windows.h>

namespace quillbarrow {

// The console control handler that a listening StopRequest installs, which Windows runs on a
// thread of its own. Ctrl+C and Ctrl+Break request the stop and return at once. Closing the
// console, logging off and shutting down request it too, and then wait until the StopRequest is
// destroyed (main has stopped and joined its threads by then), because Windows ends the process
// as soon as this returns; the system's own time limit for that still applies.
BOOL WINAPI console_stop_handler(DWORD event);

}  // namespace quillbarrow
