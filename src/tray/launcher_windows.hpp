#pragma once

// The launcher (quillbarrow-launcher.exe), the program that the logon value and the Start menu
// start. It starts quillbarrow-connector.exe from its own folder without a console window (the
// connector is a console program, so that it shows its banner and stops on Ctrl+C when run from
// a terminal) and then shows the connector's notification-area icon (tray_state.hpp) until the
// connector is asked to stop from outside: by the installer or the uninstaller, which set the
// stop event, or at logoff.
//
// - The icon's menu: "Open status page" (also a double-click), "Print test page" (the main
//   printer), "Start at logon" (the Run value the installer writes) and "Stop connector", which
//   sets the stop event so that the connector ends with status 0. Stopped, the icon stays, with
//   "Start connector" and "Close"; a connector that ended by itself is shown stopped too, with
//   the reason from its log.
// - Started while a launcher already runs, it hands over to that one, which opens the status
//   page (or starts its stopped connector). Started while a connector runs without a launcher
//   (from a console), it opens the status page. Either way it never starts a second connector,
//   which could only fail.
// - Where it can't make a window (no desktop), it starts the connector and ends, as it did
//   before it had an icon.
//
// The launcher holds the stop event for as long as it runs, so that the installer, which waits
// until no one holds it, also waits for the launcher to end; it lets go of the event last.

#include <windows.h>

namespace quillbarrow::tray {

// Runs the launcher; gives its exit status: 0, or 1 when neither the icon nor the connector
// could be started.
int run_launcher(HINSTANCE instance);

}  // namespace quillbarrow::tray
