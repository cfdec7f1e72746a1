#include "config/config.hpp"

#include "json/value_text.hpp"

#include <exception>
#include <utility>

#include "config/storage.hpp"
#include "config/system_name.hpp"
#include "text/numbers.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::config {

std::mutex config_lock;

ConfigFile::ConfigFile(std::filesystem::path app_dir)
    : app_dir_(std::move(app_dir)),
      path_(app_dir_ / "config.json"),
      temp_path_(std::filesystem::path(path_).replace_extension(".tmp")) {}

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
    const std::string system = system_name();
    const std::optional<std::string> appdata = storage::appdata_variable();
    // The home directory is only looked up where it is used.
    const bool needs_home = system != "Windows" || !appdata;
    return app_dir_for(system, appdata,
                       needs_home ? storage::home_directory() : std::filesystem::path());
}

json::Object load_config(const ConfigFile& file) {
    try {
        const std::optional<std::string> bytes = storage::read_whole_file(file.path());
        if (!bytes) return {};
        json::Value value = json::parse(*bytes);
        if (!value.is_object()) return {};
        return std::move(value.as_object());
    } catch (const std::exception&) {
        // A corrupt file reads as no configuration at all.
        return {};
    }
}

void save_config(const ConfigFile& file, const json::Object& config) {
    storage::create_private_directories(file.app_dir());
    const std::string text = json::write_indented(json::Value(config), storage::line_separator());
    storage::replace_file(file.temp_path(), file.path(), text);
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
