// GET /health: proof of life for the page. Reads neither the configuration nor the printers.

#include "build_config.hpp"
#include "local_api/endpoints.hpp"

namespace quillbarrow::local_api {

Response health(const Request&, Services&) {
    return json_response(
        200, json::Object{
                 {"success", true}, {"service", build::PRODUCT_NAME}, {"version", build::VERSION}});
}

}  // namespace quillbarrow::local_api
