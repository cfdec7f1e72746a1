#pragma once

// The platform side of the configuration store: whole-file reads, private directories, the
// write-then-rename replace, and where the user's directories are. One implementation per
// platform (storage_posix.cpp, storage_windows.cpp).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbarrow::config::storage {

// The line separator the configuration file is written with: "\r\n" on Windows, "\n" elsewhere.
std::string_view line_separator();

// The file's bytes, or nothing when it is missing or can't be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates `directory` and its missing parents, each created one accessible to the owner alone.
// Existing directories are left as they are. Throws std::runtime_error with the system's message.
void create_private_directories(const std::filesystem::path& directory);

// Writes `bytes` to `temp` (any earlier file there is removed first, and the new one is created
// afresh for the owner alone) and renames it over `target`. On failure `target` is untouched, the
// temporary file is removed where possible, and std::runtime_error carries the system's message.
void replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                  std::string_view bytes);

// The APPDATA environment variable as UTF-8 where the platform has one, else nothing.
std::optional<std::string> appdata_variable();

// The current user's home directory. Throws std::runtime_error when it can't be found.
std::filesystem::path home_directory();

// A path from UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view utf8);

// A path as UTF-8 text, which never fails to convert (a narrow string may on Windows).
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace quillbarrow::config::storage
