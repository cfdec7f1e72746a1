#include "config/printer_settings.hpp"

#include <utility>

namespace quillbarrow::config {

std::string_view text_mode_name(printing::TextMode mode) {
    return mode == printing::TextMode::raster ? "raster" : "ascii";
}

std::optional<printing::TextMode> text_mode_named(std::string_view word) {
    if (word == "ascii") return printing::TextMode::ascii;
    if (word == "raster") return printing::TextMode::raster;
    return std::nullopt;
}

printing::TextMode text_mode(const json::Object& config,
                             const std::optional<std::string>& printer) {
    if (!printer) return printing::TextMode::ascii;
    const json::Value* settings = config.find(PRINTER_SETTINGS_KEY);
    if (settings == nullptr || !settings->is_object()) return printing::TextMode::ascii;
    const json::Value* entry = settings->as_object().find(*printer);
    if (entry == nullptr || !entry->is_object()) return printing::TextMode::ascii;
    const json::Value* text = entry->as_object().find(TEXT_MODE_KEY);
    if (text == nullptr || !text->is_string()) return printing::TextMode::ascii;
    return text_mode_named(text->as_string()).value_or(printing::TextMode::ascii);
}

printing::EscposOptions escpos_options(const json::Object& config,
                                       const std::optional<std::string>& printer) {
    return printing::EscposOptions{text_mode(config, printer)};
}

void set_text_mode(json::Object& config, const std::string& printer, printing::TextMode mode) {
    json::Value* settings = config.find(PRINTER_SETTINGS_KEY);
    if (settings == nullptr || !settings->is_object()) {
        config.set(std::string(PRINTER_SETTINGS_KEY), json::Object{});
        settings = config.find(PRINTER_SETTINGS_KEY);
    }
    json::Object& printers = settings->as_object();
    json::Value* entry = printers.find(printer);
    if (entry == nullptr || !entry->is_object()) {
        printers.set(printer, json::Object{});
        entry = printers.find(printer);
    }
    entry->as_object().set(std::string(TEXT_MODE_KEY), std::string(text_mode_name(mode)));
}

}  // namespace quillbarrow::config
