// The network printers kept in the configuration: which entries read, and how adding, replacing
// and removing one leaves everything else.

#include "config/network_printers.hpp"

#include <gtest/gtest.h>

#include "json/value.hpp"

namespace quillbarrow::config {
namespace {

json::Object with_entries(const char* entries) {
    return json::parse(std::string(R"({"network_printers": )") + entries + "}").as_object();
}

std::string names_hosts_ports(const json::Object& config) {
    std::string text;
    for (const printing::NetworkPrinter& printer : network_printers(config)) {
        if (!text.empty()) text += "; ";
        text += printer.name + " " + printer.host + " " + std::to_string(printer.port) +
                (printer.drawer ? " drawer" : "");
    }
    return text;
}

TEST(NetworkPrinters, EntriesThatReadAndEntriesThatAreSkipped) {
    const struct {
        const char* entries;
        const char* read;
    } cases[] = {
        {R"([{"name": "Kitchen", "host": "192.0.2.10", "port": 9100}])", "Kitchen 192.0.2.10 9100"},
        {R"([{"name": " Kitchen ", "host": "kitchen.local"}])", "Kitchen kitchen.local 9100"},
        {R"([{"name": "Bar", "host": "[2001:db8::1]", "port": 9101, "drawer": true}])",
         "Bar 2001:db8::1 9101 drawer"},
        {R"([{"name": "Bar", "host": "192.0.2.11", "port": null, "drawer": "yes"}])",
         "Bar 192.0.2.11 9100"},
        // Skipped: no name, a blank one, no host, a host that is none, ports out of range or
        // not whole numbers, and entries that aren't objects.
        {R"([{"host": "192.0.2.10"}, {"name": "  ", "host": "192.0.2.10"}, {"name": "A"},
             {"name": "B", "host": "not a host"}, {"name": "C", "host": "192.0.2.1", "port": 0},
             {"name": "D", "host": "192.0.2.1", "port": 65536},
             {"name": "E", "host": "192.0.2.1", "port": "9100"},
             {"name": "F", "host": "192.0.2.1", "port": 9100.5}, "G", 7, null,
             {"name": "H", "host": "192.0.2.1", "port": -1}])",
         ""},
        // The first entry of a name counts.
        {R"([{"name": "Kitchen", "host": "192.0.2.10"}, {"name": "Kitchen", "host": "192.0.2.20"},
             {"name": "Bar", "host": "192.0.2.30", "port": 65535}])",
         "Kitchen 192.0.2.10 9100; Bar 192.0.2.30 65535"},
        {R"({"name": "Kitchen", "host": "192.0.2.10"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        EXPECT_EQ(names_hosts_ports(with_entries(c.entries)), c.read);
    }
    EXPECT_EQ(names_hosts_ports(json::Object{}), "");
}

TEST(NetworkPrinters, AddingReplacingAndRemovingKeepEverythingElse) {
    json::Object config = json::parse(R"({"printer_name": "Kitchen", "network_printers": [
        {"name": "Bar", "host": "192.0.2.30", "note": "by the door"}, "kept as it is",
        {"name": "Kitchen", "host": "192.0.2.10"}, {"name": "Kitchen", "host": "192.0.2.99"}],
        "someone_else": {"x": 1}})")
                              .as_object();
    set_network_printer(config, {"Kitchen", "192.0.2.20", 9101, true});
    set_network_printer(config, {"Counter", "counter.local", 9100, false});
    EXPECT_EQ(json::write_compact(config),
              R"({"printer_name": "Kitchen", "network_printers": [{"name": "Bar", "host": )"
              R"("192.0.2.30", "note": "by the door"}, "kept as it is", {"name": "Kitchen", )"
              R"("host": "192.0.2.20", "port": 9101, "drawer": true}, {"name": "Counter", )"
              R"("host": "counter.local", "port": 9100}], "someone_else": {"x": 1}})");

    EXPECT_TRUE(remove_network_printer(config, "Kitchen"));
    EXPECT_FALSE(remove_network_printer(config, "Kitchen"));
    EXPECT_EQ(names_hosts_ports(config), "Bar 192.0.2.30 9100; Counter counter.local 9100");

    // A value that isn't a list is replaced by one.
    json::Object broken = json::parse(R"({"network_printers": "none"})").as_object();
    EXPECT_FALSE(remove_network_printer(broken, "Kitchen"));
    set_network_printer(broken, {"Kitchen", "192.0.2.10", 9100, false});
    EXPECT_EQ(json::write_compact(broken),
              R"({"network_printers": [{"name": "Kitchen", "host": "192.0.2.10", "port": 9100}]})");
}

}  // namespace
}  // namespace quillbarrow::config
