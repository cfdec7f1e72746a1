#include "config/network_printers.hpp"

#include <algorithm>
#include <optional>

#include "json/value_text.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::config {
namespace {

// An entry's name, trimmed; "" when it has none.
std::string_view entry_name(const json::Value& entry) {
    if (!entry.is_object()) return {};
    const json::Value* name = entry.as_object().find("name");
    if (name == nullptr || !name->is_string()) return {};
    return text::trim(name->as_string());
}

std::optional<printing::NetworkPrinter> read_entry(const json::Value& entry) {
    const std::string_view name = entry_name(entry);
    if (name.empty()) return std::nullopt;
    const json::Object& fields = entry.as_object();
    const json::Value* host = fields.find("host");
    if (host == nullptr || !host->is_string()) return std::nullopt;
    const std::optional<std::string> stored_host = printing::printer_host(host->as_string());
    if (!stored_host) return std::nullopt;
    printing::NetworkPrinter printer{std::string(name), *stored_host};
    if (const json::Value* port = fields.find("port"); port != nullptr && !port->is_null()) {
        const std::optional<std::uint16_t> number = network_printer_port(*port);
        if (!number) return std::nullopt;
        printer.port = *number;
    }
    printer.drawer = json::is_true(fields.find("drawer"));
    return printer;
}

json::Object entry_of(const printing::NetworkPrinter& printer) {
    json::Object entry{{"name", printer.name},
                       {"host", printer.host},
                       {"port", static_cast<std::int64_t>(printer.port)}};
    if (printer.drawer) entry.set("drawer", true);
    return entry;
}

}  // namespace

std::optional<std::uint16_t> network_printer_port(const json::Value& value) {
    if (!value.is_integer()) return std::nullopt;
    const std::string digits = value.as_integer().digits;
    if (digits.empty() || digits.size() > 5 || digits.front() == '-') return std::nullopt;
    const unsigned long number = std::stoul(digits);
    if (number < 1 || number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

std::vector<printing::NetworkPrinter> network_printers(const json::Object& config) {
    std::vector<printing::NetworkPrinter> printers;
    const json::Value* list = config.find(NETWORK_PRINTERS_KEY);
    if (list == nullptr || !list->is_array()) return printers;
    for (const json::Value& entry : list->as_array()) {
        std::optional<printing::NetworkPrinter> printer = read_entry(entry);
        if (!printer) continue;
        const bool listed =
            std::any_of(printers.begin(), printers.end(),
                        [&](const printing::NetworkPrinter& p) { return p.name == printer->name; });
        if (!listed) printers.push_back(std::move(*printer));
    }
    return printers;
}

void set_network_printer(json::Object& config, const printing::NetworkPrinter& printer) {
    json::Value* list = config.find(NETWORK_PRINTERS_KEY);
    if (list == nullptr || !list->is_array()) {
        config.set(std::string(NETWORK_PRINTERS_KEY), json::Array{});
        list = config.find(NETWORK_PRINTERS_KEY);
    }
    json::Array& entries = list->as_array();
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const json::Value& entry) {
        return entry_name(entry) == printer.name;
    });
    if (same != entries.end()) {
        *same = entry_of(printer);
        // A later entry of the same name would never be read; it goes with the replaced one.
        entries.erase(std::remove_if(std::next(same), entries.end(),
                                     [&](const json::Value& entry) {
                                         return entry_name(entry) == printer.name;
                                     }),
                      entries.end());
    } else {
        entries.emplace_back(entry_of(printer));
    }
}

bool remove_network_printer(json::Object& config, std::string_view name) {
    json::Value* list = config.find(NETWORK_PRINTERS_KEY);
    if (list == nullptr || !list->is_array()) return false;
    json::Array& entries = list->as_array();
    const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const json::Value& entry) {
        return entry_name(entry) == name;
    });
    const bool removed = kept != entries.end();
    entries.erase(kept, entries.end());
    return removed;
}

}  // namespace quillbarrow::config
