// Canonical decomposition from libunistring.

#include <uninorm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "text/ascii_fold.hpp"

namespace quillbarrow::text {

std::string canonical_decomposition(std::string_view utf8) {
    if (utf8.empty()) return {};
    std::size_t length = 0;
    std::uint8_t* decomposed =
        u8_normalize(UNINORM_NFD, reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size(),
                     nullptr, &length);
    if (decomposed == nullptr) throw std::runtime_error("Unicode decomposition failed");
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> owner(decomposed, &std::free);
    return std::string(reinterpret_cast<const char*>(decomposed), length);
}

}  // namespace quillbarrow::text
