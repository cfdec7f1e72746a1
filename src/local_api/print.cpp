#include "local_api/http.hpp"

namespace quillbarrow::local_api {

void register_print_endpoints(Router&) {}

}  // namespace quillbarrow::local_api
