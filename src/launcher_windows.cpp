// quillbarrow-launcher.exe: starts the connector without a console window and shows its
// notification-area icon (tray/launcher_windows.hpp). A GUI-subsystem program, so that it has no
// console window of its own.

#include <windows.h>

#include "tray/launcher_windows.hpp"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return quillbarrow::tray::run_launcher(instance);
}
