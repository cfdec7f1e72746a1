// GET /health: proof of life for the page. Reads neither the configuration nor the printers.

#include "build_config.hpp"
#include "local_api/http.hpp"

namespace quillbarrow::local_api {

void register_health_endpoint(Router& router) {
    router.add(
        "GET", "/health",
        [](const Request&, Services&) {
            return json_response(200, json::Object{{"success", true},
                                                   {"service", build::PRODUCT_NAME},
                                                   {"version", build::VERSION}});
        },
        Blocking::never);
}

}  // namespace quillbarrow::local_api
