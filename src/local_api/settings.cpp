// POST /printer-settings and /printer-sample: a printer's text mode, and a sample receipt in
// the shop's script to see what it does.
//
// Both are called by the point-of-sale page with JSON, and by the forms of the status page
// (local_api/form_posts.hpp). A form post is answered with a redirect to the status page, or a
// small HTML page when it failed.

#include <string>
#include <string_view>
#include <utility>

#include "config/config.hpp"
#include "config/printer_settings.hpp"
#include "error.hpp"
#include "local_api/endpoints.hpp"
#include "local_api/form_posts.hpp"
#include "local_api/state_views.hpp"
#include "printing/documents/receipt.hpp"

namespace quillbarrow::local_api {
namespace {

// The answer of one of these endpoints: a form's fields are its body, a form's failure is a
// page that says what was not done and why, and its success leads back to the status page.
template <typename Action>
Response settings_endpoint(const Request& request, std::string_view what_failed, Action&& action) {
    return json_or_form(
        request, "/", std::forward<Action>(action),
        [](const json::Object& fields) -> const json::Object& { return fields; },
        [&](const json::Object&, const char* message) {
            return html_page_response(FORM_FAILURE_STATUS, form_failure_html(what_failed, message));
        });
}

json::Object set_printer_settings(Services& services, const json::Object& body) {
    const std::string printer = discovered_printer(services, body);
    const json::Value* word = body.find(config::TEXT_MODE_KEY);
    const std::optional<printing::TextMode> mode = word != nullptr && word->is_string()
                                                       ? config::text_mode_named(word->as_string())
                                                       : std::nullopt;
    if (!mode) {
        throw Error(ErrorKind::bad_request,
                    R"(Unknown text mode: "text" must be "ascii" or "raster")");
    }
    config::update_config(services.config, [&](json::Object& config) {
        config::set_text_mode(config, printer, *mode);
    });
    return json::Object{
        {"success", true}, {"printer_name", printer}, {"text", config::text_mode_name(*mode)}};
}

// Hindi, a Devanagari conjunct, Tamil and accented Latin: what ascii mode drops and raster
// mode draws.
json::Object sample_receipt() {
    json::Array items;
    items.emplace_back(json::Object{{"name", "चाय"}, {"qty", 2}, {"price", 15}});
    items.emplace_back(json::Object{{"name", "लस्सी"}, {"qty", 1}, {"price", 40}});
    items.emplace_back(json::Object{{"name", "தேநீர்"}, {"qty", 1}, {"price", 20}});
    items.emplace_back(json::Object{{"name", "Crème brûlée"}, {"qty", 1}, {"price", 120}});
    return json::Object{{"shop_name", printing::receipt::DEFAULT_SHOP_NAME},
                        {"bill_id", "SAMPLE"},
                        {"items", std::move(items)},
                        {"subtotal", 210},
                        {"total", 210},
                        {"footer", "नमस्ते · வணக்கம் · Merci"}};
}

json::Object print_sample(Services& services, const json::Object& body) {
    const std::string printer = discovered_printer(services, body);
    const printing::Submission printed =
        print_local_receipt(services, monitor::JobSource::sample, sample_receipt(), printer);
    // The sample is there to show what the printer draws: what it can't draw is said here too.
    return json::Object{
        {"success", true},
        {"printer", printer},
        {"warning", printed.warning.empty() ? json::Value() : json::Value(printed.warning)}};
}

}  // namespace

Response printer_settings(const Request& request, Services& services) {
    return settings_endpoint(request, "The setting was not changed", [&](const json::Object& body) {
        return set_printer_settings(services, body);
    });
}

Response printer_sample(const Request& request, Services& services) {
    return settings_endpoint(request, "The sample was not printed", [&](const json::Object& body) {
        return print_sample(services, body);
    });
}

}  // namespace quillbarrow::local_api
