// Resource ids of the Windows programs' resources (packaging/windows/program.rc.in, compiled by
// windres through cmake/WindowsResources.cmake). Plain macros, because windres reads this file
// as well as the C++ code that loads them:
//   ::LoadImageW(instance, MAKEINTRESOURCEW(QUILLBARROW_ICON_APPLICATION), IMAGE_ICON, size,
//                size, LR_SHARED)
#pragma once

// The programs' icon (16 to 256 pixels), in every program: the one Explorer, the taskbar, the
// Apps entry and the notification area (with the launcher's mark of the connector's state)
// show. It has the lowest id, which makes it the file's icon.
#define QUILLBARROW_ICON_APPLICATION 1
