// Resource ids of the Windows programs' resources (packaging/windows/program.rc.in and
// tray-icons.rc.in, compiled by windres through cmake/WindowsResources.cmake). Plain macros,
// because windres reads this file as well as the C++ code that loads them:
//   ::LoadIconW(instance, MAKEINTRESOURCEW(QUILLBARROW_ICON_TRAY_READY))
// or LoadImageW with the size the notification area asks for (GetSystemMetrics(SM_CXSMICON)).
#pragma once

// The programs' icon (16 to 256 pixels), in every program: the one Explorer, the taskbar and
// the Apps entry show. It has the lowest id, which makes it the file's icon.
#define QUILLBARROW_ICON_APPLICATION 1

// The notification-area icons of the connector's states (16 to 32 pixels), in
// quillbarrow-launcher.exe only: the same picture with a dot of the state's colour, or grey.
#define QUILLBARROW_ICON_TRAY_READY 2       // running and paired: green
#define QUILLBARROW_ICON_TRAY_NOT_PAIRED 3  // running, not paired yet: amber
#define QUILLBARROW_ICON_TRAY_PROBLEM 4     // main printer not ready, or last print failed: red
#define QUILLBARROW_ICON_TRAY_STOPPED 5     // not running: grey
