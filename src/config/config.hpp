#pragma once

// The configuration store: one JSON object in one file per user, read anew on every use and
// replaced atomically on every write.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/value.hpp"

namespace quillbarrow::config {

// Where the configuration lives. The process fixes one at start-up; tests make their own.
class ConfigFile {
public:
    // Receives the one line that says a copy of an unreadable file was kept.
    using Reporter = std::function<void(const std::string& line)>;

    // Without a reporter, that line goes to standard error.
    explicit ConfigFile(std::filesystem::path app_dir, Reporter reporter = {});

    const std::filesystem::path& app_dir() const { return app_dir_; }
    // app_dir / "config.json"
    const std::filesystem::path& path() const { return path_; }
    // The temporary twin that writes go through: "config.tmp" beside path().
    const std::filesystem::path& temp_path() const { return temp_path_; }
    // Passes the line to the reporter, or writes it to standard error.
    void report(const std::string& line) const;

    // Taken by update_config from the read through the rename: the updates of this file run one
    // at a time, so two never share the temporary twin and neither loses the other's change.
    // Readers take no lock; the atomic rename shows them one whole file or the other. One
    // ConfigFile per file in a process, or updates through two of them may interleave.
    [[nodiscard]] std::unique_lock<std::mutex> lock_updates() const {
        return std::unique_lock(update_mutex_);
    }

private:
    Reporter reporter_;
    mutable std::mutex update_mutex_;  // see lock_updates()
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

// The largest configuration file that is read. A longer one counts as not a JSON object.
inline constexpr std::size_t MAX_CONFIG_BYTES = std::size_t{1} << 20;

// How many copies of files that did not read as an object are kept beside the file.
inline constexpr std::size_t MAX_KEPT_COPIES = 5;

// What reading the configuration file found.
struct ConfigRead {
    enum class State {
        missing,     // no file: the empty configuration
        object,      // the file holds a JSON object
        not_object,  // the file was read but is not one (invalid JSON, another value, too large)
        unreadable,  // something is there that could not be read
    };
    State state = State::missing;
    // The configuration: the file's object, or empty in every other state.
    json::Object object;
    // not_object and unreadable: why, as "Cannot read configuration file PATH: REASON".
    std::string failure;
    // unreadable: the system's error.
    std::error_code error;
};

// Reads the file, at most MAX_CONFIG_BYTES of a regular file. Never fails and never waits on a
// FIFO or a device.
ConfigRead read_config(const ConfigFile& file);

// The configuration object: read_config()'s object. A missing, unreadable or oversized file,
// invalid JSON, a byte-order mark or a top level that isn't an object all give an empty object.
json::Object load_config(const ConfigFile& file);

// Writes the object through the temporary twin (created afresh, owner-only permissions, forced
// to stable storage) and renames it over the file, then flushes the directory. Creates missing
// directories with owner-only permissions. Throws a storage Error with the system's message and
// error on any failure, leaving the old file in place. Replaces whatever stands there: updates go
// through update_config, which keeps what a user put in the file.
void save_config(const ConfigFile& file, const json::Object& config);

// The save of an update over a file that read as `replaced`. A file that did not read as an
// object is first renamed to "config.json.unreadable-<UTC time>" beside it (owner-only, the
// newest MAX_KEPT_COPIES kept), and one line, reported through the file's reporter, names the
// copy. A file that could
// not be read is never replaced: that fails, with the read's failure.
void save_config(const ConfigFile& file, const json::Object& config, const ConfigRead& replaced);

// Throws the failure of a read that found the file unreadable, as a storage Error.
[[noreturn]] void throw_unreadable(const ConfigFile& file, const ConfigRead& read);

// Load, change, save under the file's update lock. `change` edits the loaded object in place.
// When the file exists but can't be read, nothing changes and the read's failure is thrown, as a
// failed save's is; a file that read as something other than an object is kept aside, then
// replaced.
template <typename Change>
void update_config(const ConfigFile& file, Change&& change) {
    const std::unique_lock lock = file.lock_updates();
    ConfigRead current = read_config(file);
    if (current.state == ConfigRead::State::unreadable) throw_unreadable(file, current);
    change(current.object);
    save_config(file, current.object, current);
}

// How the file stands, for a diagnostics view: how it reads, and the newest copy kept aside.
struct ConfigFileState {
    ConfigRead::State state = ConfigRead::State::missing;
    std::string failure;
    std::optional<std::filesystem::path> kept_copy;
};
ConfigFileState config_file_state(const ConfigFile& file);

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
