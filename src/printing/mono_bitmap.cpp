#include "printing/mono_bitmap.hpp"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quillbarrow::printing {

MonoBitmap::MonoBitmap(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    width_ = width;
    height_ = height;
    stride_ = (static_cast<std::size_t>(width) + 7) / 8;
    bytes_.assign(stride_ * static_cast<std::size_t>(height), 0);
}

bool MonoBitmap::black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    const std::size_t at = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) / 8;
    return (bytes_[at] & (0x80 >> (x % 8))) != 0;
}

void MonoBitmap::set_black(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::size_t at = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) / 8;
    bytes_[at] = static_cast<unsigned char>(bytes_[at] | (0x80 >> (x % 8)));
}

std::string MonoBitmap::to_pbm() const {
    std::string out = "P1\n" + std::to_string(width_) + " " + std::to_string(height_) + "\n";
    out.reserve(out.size() +
                static_cast<std::size_t>(width_ + 1) * static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) out.push_back(black(x, y) ? '1' : '0');
        out.push_back('\n');
    }
    return out;
}

MonoBitmap MonoBitmap::from_pbm(std::string_view text) {
    std::size_t pos = 0;
    const auto skip_space = [&] {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    };
    const auto number = [&] {
        skip_space();
        int value = -1;
        const auto [end, error] =
            std::from_chars(text.data() + pos, text.data() + text.size(), value);
        if (error != std::errc() || value < 0) throw std::invalid_argument("bad PBM size");
        pos = static_cast<std::size_t>(end - text.data());
        return value;
    };
    if (!text.starts_with("P1")) throw std::invalid_argument("not a plain PBM");
    pos = 2;
    const int width = number();
    const int height = number();
    MonoBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            skip_space();
            if (pos == text.size() || (text[pos] != '0' && text[pos] != '1')) {
                throw std::invalid_argument("PBM ends early or holds a bad dot");
            }
            if (text[pos++] == '1') bitmap.set_black(x, y);
        }
    }
    skip_space();
    if (pos != text.size()) throw std::invalid_argument("bytes after the PBM's dots");
    return bitmap;
}

}  // namespace quillbarrow::printing
