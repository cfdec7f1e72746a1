#include "local_api/http.hpp"

namespace quillbarrow::local_api {

void register_pairing_endpoint(Router&) {}

}  // namespace quillbarrow::local_api
