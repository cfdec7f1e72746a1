// POST /quick-print and /test-print: ESC/POS receipts printed straight from the page.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "config/printer_settings.hpp"
#include "local_api/endpoints.hpp"
#include "printing/documents/receipt.hpp"
#include "printing/transport/print_receipt.hpp"

namespace quillbarrow::local_api {
namespace {

// The quick-billing receipt: the page's keys copied as they are (null included) under the
// receipt's keys, with a default only for a key the body lacks. Nothing else is copied.
json::Object quick_billing_receipt(const json::Object& body) {
    json::Object receipt;
    auto copy = [&](std::string receipt_key, std::string_view body_key, json::Value fallback) {
        const json::Value* value = body.find(body_key);
        receipt.set(std::move(receipt_key), value != nullptr ? *value : std::move(fallback));
    };
    copy("shop_name", "shop_name", printing::receipt::DEFAULT_SHOP_NAME);
    copy("bill_id", "bill_id", "");
    copy("items", "items", json::Array{});
    copy("total", "total", 0);
    copy("cgst", "cgst", 0);
    copy("sgst", "sgst", 0);
    copy("gst_enabled", "gst_enabled", false);
    copy("address", "shop_address", "");
    copy("gst_number", "gst_number", "");
    // The payment QR and the drawer pulse reach the receipt only when the page sends them.
    for (const std::string_view optional_key : {"qr", "open_drawer"}) {
        if (const json::Value* value = body.find(optional_key)) {
            receipt.set(std::string(optional_key), *value);
        }
    }
    return receipt;
}

json::Object test_receipt() {
    json::Array items;
    items.emplace_back(json::Object{{"name", "Printer Test"}, {"qty", 1}, {"price", 0}});
    return json::Object{{"shop_name", printing::receipt::DEFAULT_SHOP_NAME},
                        {"bill_id", "TEST"},
                        {"items", std::move(items)},
                        {"total", 0}};
}

}  // namespace

printing::Submission print_local_receipt(Services& services, monitor::JobSource source,
                                         const json::Value& receipt, const std::string& printer) {
    // Rendered first, in the printer's text mode as the configuration holds it now (never
    // cached): a receipt that can't be rendered is refused, not recorded as a print.
    const printing::PreparedReceipt prepared = printing::prepare_receipt(
        receipt, config::escpos_options(config::load_config(services.config), printer));
    return monitor::record_print(services.monitor, source, printer, [&] {
        return with_kind(ErrorKind::printer, [&] {
            return printing::print_prepared(services.printers, prepared, printer);
        });
    });
}

namespace {

Response printed(Services& services, monitor::JobSource source, const json::Value& receipt,
                 const std::string& printer) {
    print_local_receipt(services, source, receipt, printer);
    return json_response(200, json::Object{{"success", true}, {"printer", printer}});
}

}  // namespace

Response quick_print(const Request& request, Services& services) {
    // The body is read before the printer is looked at, so that a body that isn't JSON is
    // reported even when no quick printer is selected.
    const json::Value body = read_json_body(request);
    const std::optional<std::string> printer = config::quick_printer(services.config);
    if (!printer) {
        throw Error(ErrorKind::no_printer,
                    "No Quick Billing printer selected. Select a printer first.");
    }
    return printed(services, monitor::JobSource::quick, quick_billing_receipt(body_object(body)),
                   *printer);
}

Response test_print(const Request&, Services& services) {
    const std::optional<std::string> printer = config::default_printer(services.config);
    if (!printer) {
        throw Error(ErrorKind::no_printer,
                    "No Quillbarrow printer selected. Select a printer first.");
    }
    return printed(services, monitor::JobSource::test, test_receipt(), *printer);
}

}  // namespace quillbarrow::local_api
