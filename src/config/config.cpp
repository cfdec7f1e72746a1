#include "config/config.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <tuple>
#include <utility>
#include <vector>

#include "config/storage.hpp"
#include "json/value_text.hpp"
#include "platform/environment.hpp"
#include "platform/system_name.hpp"
#include "text/numbers.hpp"
#include "text/time_text.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::config {

ConfigFile::ConfigFile(std::filesystem::path app_dir, Reporter reporter)
    : reporter_(std::move(reporter)),
      app_dir_(std::move(app_dir)),
      path_(app_dir_ / "config.json"),
      temp_path_(std::filesystem::path(path_).replace_extension(".tmp")) {}

void ConfigFile::report(const std::string& line) const {
    if (reporter_) {
        reporter_(line);
    } else {
        std::cerr << line << '\n' << std::flush;
    }
}

std::filesystem::path app_dir_for(std::string_view system_name,
                                  const std::optional<std::string>& appdata,
                                  const std::filesystem::path& home) {
    if (system_name == "Windows") {
        const std::filesystem::path base = appdata ? storage::path_from_utf8(*appdata) : home;
        return base / "Quillbarrow" / "Printer Connector";
    }
    return home / ".config" / "quillbarrow" / "printer-connector";
}

std::filesystem::path default_app_dir() {
    const std::string system = platform::system_name();
    // Only Windows keeps the configuration under APPDATA (app_dir_for ignores it elsewhere).
    const std::optional<std::string> appdata = platform::environment_variable("APPDATA");
    // The home directory is only looked up where it is used.
    const bool needs_home = system != "Windows" || !appdata;
    return app_dir_for(system, appdata,
                       needs_home ? storage::home_directory() : std::filesystem::path());
}

namespace {

// Kept copies are named after the file and the UTC second they were made in, with a number
// after a second one of the same second: "config.json.unreadable-20261220T231500Z",
// "config.json.unreadable-20261220T231500Z-2".
std::string kept_copy_prefix(const ConfigFile& file) {
    return storage::path_to_utf8(file.path().filename()) + ".unreadable-";
}

struct KeptCopy {
    std::filesystem::path path;
    std::string stamp;
    unsigned long number = 1;

    bool operator<(const KeptCopy& other) const {
        return std::tie(stamp, number) < std::tie(other.stamp, other.number);
    }
};

// The kept copies beside the file, oldest first.
std::vector<KeptCopy> kept_copies(const ConfigFile& file) {
    const std::string prefix = kept_copy_prefix(file);
    std::vector<KeptCopy> copies;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(file.app_dir(), error), end;
         !error && entry != end; entry.increment(error)) {
        const std::string name = storage::path_to_utf8(entry->path().filename());
        if (!name.starts_with(prefix)) continue;
        KeptCopy copy{entry->path(), name.substr(prefix.size())};
        if (const std::size_t dash = copy.stamp.find('-'); dash != std::string::npos) {
            copy.number = std::strtoul(copy.stamp.c_str() + dash + 1, nullptr, 10);
            copy.stamp.resize(dash);
        }
        copies.push_back(std::move(copy));
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

// A name for a new kept copy, after every copy made in the same second.
std::filesystem::path new_kept_copy_name(const ConfigFile& file) {
    const std::string stamp = text::utc_stamp(std::chrono::system_clock::now());
    unsigned long number = 1;
    for (const KeptCopy& copy : kept_copies(file)) {
        if (copy.stamp == stamp) number = std::max(number, copy.number + 1);
    }
    std::string name = kept_copy_prefix(file) + stamp;
    if (number > 1) {
        name += '-';
        name += std::to_string(number);
    }
    return file.app_dir() / storage::path_from_utf8(name);
}

void report_kept_copy(const ConfigFile& file, const ConfigRead& replaced,
                      const std::filesystem::path& kept) {
    file.report("Configuration file " + storage::path_to_utf8(file.path()) +
                " was not a JSON object (" + replaced.failure + "); its bytes are kept in " +
                storage::path_to_utf8(kept));
}

std::string config_text(const json::Object& config) {
    return json::write_indented(json::Value(config), storage::line_separator());
}

}  // namespace

ConfigRead read_config(const ConfigFile& file) {
    ConfigRead result;
    try {
        storage::FileRead read = storage::read_file(file.path(), MAX_CONFIG_BYTES);
        switch (read.outcome) {
            case storage::FileRead::Outcome::missing:
                return result;
            case storage::FileRead::Outcome::failed:
                result.state = ConfigRead::State::unreadable;
                result.error = read.error;
                result.failure = read.error.message();
                return result;
            case storage::FileRead::Outcome::too_large:
                result.state = ConfigRead::State::not_object;
                result.failure = "larger than " + std::to_string(MAX_CONFIG_BYTES) + " bytes";
                return result;
            case storage::FileRead::Outcome::read:
                break;
        }
        json::Value value = json::parse(read.bytes);
        if (!value.is_object()) {
            result.state = ConfigRead::State::not_object;
            result.failure = "its top level is not an object";
            return result;
        }
        result.state = ConfigRead::State::object;
        result.object = std::move(value.as_object());
    } catch (const json::ParseError& error) {
        result.state = ConfigRead::State::not_object;
        result.failure = error.what();
    } catch (const std::exception& error) {
        // Out of memory: nothing is known about the file, so nothing may replace it.
        result = ConfigRead{};
        result.state = ConfigRead::State::unreadable;
        result.error = std::make_error_code(std::errc::not_enough_memory);
        result.failure = error.what();
    }
    return result;
}

json::Object load_config(const ConfigFile& file) {
    return read_config(file).object;
}

void throw_unreadable(const ConfigFile& file, const ConfigRead& read) {
    throw storage::failure("Cannot read configuration file", file.path(), read.error);
}

void save_config(const ConfigFile& file, const json::Object& config) {
    storage::create_private_directories(file.app_dir());
    storage::replace_file(file.temp_path(), file.path(), config_text(config));
}

void save_config(const ConfigFile& file, const json::Object& config, const ConfigRead& replaced) {
    switch (replaced.state) {
        case ConfigRead::State::unreadable:
            throw_unreadable(file, replaced);
        case ConfigRead::State::missing:
        case ConfigRead::State::object:
            save_config(file, config);
            return;
        case ConfigRead::State::not_object:
            break;
    }
    storage::create_private_directories(file.app_dir());
    const std::filesystem::path kept = new_kept_copy_name(file);
    try {
        storage::replace_file(file.temp_path(), file.path(), config_text(config), kept);
    } catch (...) {
        // The old file is normally back in place; when even that failed, say where it is.
        std::error_code ignored;
        if (std::filesystem::exists(kept, ignored)) report_kept_copy(file, replaced, kept);
        throw;
    }
    // Owner-only like the file. A kept symbolic link is left as it is, and so is the file it
    // points to, which is not ours; should this fail, the copy keeps the old file's permissions.
    std::error_code ignored;
    std::filesystem::permissions(
        kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace | std::filesystem::perm_options::nofollow, ignored);
    report_kept_copy(file, replaced, kept);

    const std::vector<KeptCopy> copies = kept_copies(file);
    for (std::size_t i = 0; i + MAX_KEPT_COPIES < copies.size(); ++i) {
        std::filesystem::remove(copies[i].path, ignored);
    }
}

ConfigFileState config_file_state(const ConfigFile& file) {
    ConfigRead read = read_config(file);
    ConfigFileState state;
    state.state = read.state;
    state.failure = std::move(read.failure);
    if (const std::vector<KeptCopy> copies = kept_copies(file); !copies.empty()) {
        state.kept_copy = copies.back().path;
    }
    return state;
}

namespace {

std::optional<std::string> printer_setting(const json::Object& config, std::string_view key) {
    const std::string stored = json::text_of(config.find(key));
    const std::string_view name = text::trim(stored);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> default_printer(const json::Object& config) {
    return printer_setting(config, MAIN_PRINTER_KEY);
}

std::optional<std::string> quick_printer(const json::Object& config) {
    return printer_setting(config, QUICK_PRINTER_KEY);
}

std::optional<std::string> default_printer(const ConfigFile& file) {
    return default_printer(load_config(file));
}

std::optional<std::string> quick_printer(const ConfigFile& file) {
    return quick_printer(load_config(file));
}

bool is_paired(const json::Object& config) {
    return !json::text_of(config.find("bridge_id")).empty() &&
           !json::text_of(config.find("token")).empty();
}

}  // namespace quillbarrow::config
