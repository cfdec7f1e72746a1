#pragma once

// The GS v 0 pictures of an ESC/POS stream, read by their headers, for tests of raster lines.

#include <cstddef>
#include <string>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"

namespace quillbarrow::testing {

struct StreamPicture {
    std::size_t at = 0;  // where its GS v 0 starts
    printing::MonoBitmap picture;
    std::size_t end() const { return at + 8 + picture.bytes().size(); }
};

// Every picture of the stream in order. The receipt's text never holds GS v 0, so searching
// for it past each picture finds the next header.
std::vector<StreamPicture> stream_pictures(const std::string& stream);

}  // namespace quillbarrow::testing
