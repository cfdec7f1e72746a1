#pragma once

// What the launcher's notification-area icon answers to, shared by the launcher and the tools
// that drive it in tests: its window, found by class, takes each menu command as the WM_COMMAND
// that picking the item sends, and its title is the icon's tooltip.

namespace quillbarrow::tray {

// The class of the launcher's hidden window, one per session.
inline constexpr const wchar_t* WINDOW_CLASS = L"QuillbarrowConnectorTray";
// Held while a launcher runs, so that a second one hands over to it.
inline constexpr const wchar_t* LAUNCHER_MUTEX = L"Local\\QuillbarrowConnectorLauncher";

// The menu's commands (WM_COMMAND's identifier). A command that doesn't apply in the current
// state (stopping a connector that isn't running) is ignored.
enum class Command : unsigned short {
    open_status_page = 101,  // the default while it runs (double-click)
    print_test_page = 102,   // POST /test-print: the main printer
    stop_connector = 103,    // sets the stop event, so that the connector ends with status 0
    start_connector = 104,   // the default while it is stopped
    start_at_logon = 105,    // turns the logon (Run) value on or off
    close_icon = 106,        // ends the launcher while the connector is stopped
    launched_again = 107,    // a second launcher started: the status page, or a start
};

}  // namespace quillbarrow::tray
