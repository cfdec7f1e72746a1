/*
 * Stores a one-bit picture in a single byte buffer and converts it to and from binary PBM. The
 * sized constructor fixes the stride and the buffer length, and the dot, row and file methods all
 * find their bytes from those, so size, stride and buffer have to change together. The buffer has
 * the same layout as the rows of a PBM file, which lets the file methods copy it without
 * converting dots.
 */
#include "printing/drawing/mono_bitmap.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace quillbarrow::printing {

MonoBitmap::MonoBitmap(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    width_ = width;
    height_ = height;
    // Rounds up so that each row starts on a byte of its own: 9 dots take (9 + 7) / 8 = 2 bytes.
    stride_ = (static_cast<std::size_t>(width) + 7) / 8;
    bytes_.assign(stride_ * static_cast<std::size_t>(height), 0);
}

bool MonoBitmap::black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    const std::size_t at = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) / 8;
    // Dot 0 is the top bit: x = 10 lies in byte 1 under the mask 0x80 >> 2 = 0x20.
    return (bytes_[at] & (0x80 >> (x % 8))) != 0;
}

void MonoBitmap::set_black(int x, int y) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::size_t at = static_cast<std::size_t>(y) * stride_ + static_cast<std::size_t>(x) / 8;
    bytes_[at] = static_cast<unsigned char>(bytes_[at] | (0x80 >> (x % 8)));
}

std::pair<int, int> MonoBitmap::inked_rows() const {
    std::pair<int, int> inked{-1, -1};
    for (int y = 0; y < height_; ++y) {
        const auto row = bytes_.begin() + static_cast<std::ptrdiff_t>(y * stride_);
        if (std::any_of(row, row + static_cast<std::ptrdiff_t>(stride_),
                        [](unsigned char byte) { return byte != 0; })) {
            // Set at the first inked row only, while the second value moves on to the latest one.
            if (inked.first < 0) inked.first = y;
            inked.second = y;
        }
    }
    return inked;
}

MonoBitmap MonoBitmap::rows(int first, int count) const {
    MonoBitmap band(width_, count);
    // Clamps to the rows that exist, while y - first keeps their place in the band: first = -2 and
    // count = 5 copy rows 0 to 2 into band rows 2 to 4.
    for (int y = std::max(0, first); y < std::min(height_, first + count); ++y) {
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(y * stride_), stride_,
                    band.bytes_.begin() + static_cast<std::ptrdiff_t>((y - first) * stride_));
    }
    return band;
}

std::string MonoBitmap::to_pbm() const {
    std::string out = "P4\n" + std::to_string(width_) + " " + std::to_string(height_) + "\n";
    out.append(bytes_.begin(), bytes_.end());
    return out;
}

MonoBitmap MonoBitmap::from_pbm(std::string_view file) {
    if (!file.starts_with("P4")) throw std::invalid_argument("not a binary PBM");
    std::size_t pos = 2;
    const auto number = [&] {
        while (pos < file.size() && std::isspace(static_cast<unsigned char>(file[pos]))) ++pos;
        int value = -1;
        const auto [end, error] =
            std::from_chars(file.data() + pos, file.data() + file.size(), value);
        // from_chars accepts a minus sign, so negative sizes need their own test. A missing
        // number, one too large for an int and a "#" comment in the header all end here too.
        if (error != std::errc() || value < 0) throw std::invalid_argument("bad PBM size");
        pos = static_cast<std::size_t>(end - file.data());
        return value;
    };
    const int width = number();
    const int height = number();
    if (pos == file.size() || !std::isspace(static_cast<unsigned char>(file[pos]))) {
        throw std::invalid_argument("bad PBM header");
    }
    // Skips exactly one character, because the first picture byte may itself have the value of a
    // white space character.
    ++pos;
    MonoBitmap bitmap(width, height);
    // The length has to match exactly, since the copy below writes as many bytes as the file has
    // left.
    if (file.size() - pos != bitmap.bytes_.size()) throw std::invalid_argument("bad PBM size");
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end(), bitmap.bytes_.begin());
    return bitmap;
}

}  // namespace quillbarrow::printing
