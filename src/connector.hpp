#pragma once

// Process-wide constants of the connector. No setting changes them.

namespace quillbarrow {

inline constexpr const char* APP_NAME = "Quillbarrow Printer Connector";
inline constexpr const char* HOST = "127.0.0.1";
inline constexpr unsigned short PORT = 8765;
inline constexpr int POLL_SECONDS = 2;
inline constexpr const char* VERSION = "0.1.0";

}  // namespace quillbarrow
