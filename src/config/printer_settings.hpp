#pragma once

// Settings kept per printer, under "printer_settings" in the configuration: an object keyed by
// printer name, each an object such as {"text": "raster"}. Every print reads them afresh with
// the configuration. Anything missing or malformed reads as the default, so a bad entry never
// fails a print.

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "json/value.hpp"
#include "printing/documents/escpos.hpp"

namespace quillbarrow::config {

inline constexpr std::string_view PRINTER_SETTINGS_KEY = "printer_settings";
inline constexpr std::string_view TEXT_MODE_KEY = "text";

// "ascii" or "raster".
std::string_view text_mode_name(printing::TextMode mode);
// The mode a word names, exactly as written ("ascii", "raster"); none for anything else.
std::optional<printing::TextMode> text_mode_named(std::string_view word);

// The printer's text mode: ascii unless its entry says "raster". None prints as ascii.
printing::TextMode text_mode(const json::Object& config, const std::optional<std::string>& printer);

// How the ESC/POS renderer draws receipts for the printer.
printing::EscposOptions escpos_options(const json::Object& config,
                                       const std::optional<std::string>& printer);

// Sets the printer's text mode, keeping every other printer's entry and the other keys of its
// own. An entry or a "printer_settings" value that isn't an object is replaced.
void set_text_mode(json::Object& config, const std::string& printer, printing::TextMode mode);

}  // namespace quillbarrow::config
