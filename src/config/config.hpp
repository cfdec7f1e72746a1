#pragma once

// The configuration store: one JSON object in one file per user, read anew on every use and
// replaced atomically on every write.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillbarrow::config {

// Where the configuration lives. The process fixes one at start-up; tests make their own.
class ConfigFile {
public:
    explicit ConfigFile(std::filesystem::path app_dir);

    const std::filesystem::path& app_dir() const { return app_dir_; }
    // app_dir / "config.json"
    const std::filesystem::path& path() const { return path_; }
    // The temporary twin that writes go through: "config.tmp" beside path().
    const std::filesystem::path& temp_path() const { return temp_path_; }

private:
    std::filesystem::path app_dir_;
    std::filesystem::path path_;
    std::filesystem::path temp_path_;
};

// The per-user directory for a system name and its environment: on "Windows",
// APPDATA (or the home directory when unset) / "Quillbarrow" / "Printer Connector";
// elsewhere home / ".config" / "quillbarrow" / "printer-connector".
std::filesystem::path app_dir_for(std::string_view system_name,
                                  const std::optional<std::string>& appdata,
                                  const std::filesystem::path& home);

// The app directory of this process, from its environment and the platform's home directory.
std::filesystem::path default_app_dir();

// Serialises every configuration update in the process (load, change, save).
extern std::mutex config_lock;

// The configuration object. Never fails: a missing or unreadable file, invalid JSON, a
// byte-order mark or a top level that isn't an object all give an empty object.
json::Object load_config(const ConfigFile& file);

// Writes the object through the temporary twin (created afresh, owner-only permissions) and
// renames it over the file. Creates missing directories with owner-only permissions. Throws
// std::runtime_error with the system's message on any failure, leaving the old file in place.
void save_config(const ConfigFile& file, const json::Object& config);

// Load, change, save under config_lock. `change` edits the loaded object in place.
template <typename Change>
void update_config(const ConfigFile& file, Change&& change) {
    std::lock_guard lock(config_lock);
    json::Object config = load_config(file);
    change(config);
    save_config(file, config);
}

// The settings that name the main printer and the quick printer.
inline constexpr std::string_view MAIN_PRINTER_KEY = "printer_name";
inline constexpr std::string_view QUICK_PRINTER_KEY = "quick_printer_name";

// The main printer and the quick printer, trimmed; none when missing, false-like or blank.
std::optional<std::string> default_printer(const ConfigFile& file);
std::optional<std::string> quick_printer(const ConfigFile& file);
// The same, from a configuration already loaded.
std::optional<std::string> default_printer(const json::Object& config);
std::optional<std::string> quick_printer(const json::Object& config);

// True when `bridge_id` and `token` are both present with a non-empty text.
bool is_paired(const json::Object& config);

}  // namespace quillbarrow::config
