#include "support/escpos_pictures.hpp"

#include "support/escpos_bytes.hpp"

#include <string_view>

namespace quillbarrow::testing {

std::vector<StreamPicture> stream_pictures(const std::string& stream) {
    const std::string& HEADER = escpos_bytes::RASTER_PICTURE;
    std::vector<StreamPicture> found;
    for (std::size_t at = stream.find(HEADER); at != std::string::npos && at + 8 <= stream.size();
         at = stream.find(HEADER, at)) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(stream[at + i]); };
        const int stride = byte(4) | (byte(5) << 8);
        const int height = byte(6) | (byte(7) << 8);
        StreamPicture picture{at, printing::MonoBitmap(stride * 8, height)};
        if (picture.end() > stream.size()) break;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < stride * 8; ++x) {
                if (byte(8 + static_cast<std::size_t>(y * stride + x / 8)) & (0x80 >> (x % 8))) {
                    picture.picture.set_black(x, y);
                }
            }
        }
        at = picture.end();
        found.push_back(std::move(picture));
    }
    return found;
}

}  // namespace quillbarrow::testing
