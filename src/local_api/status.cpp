#include "local_api/http.hpp"

namespace quillbarrow::local_api {

void register_status_endpoints(Router&) {}

}  // namespace quillbarrow::local_api
