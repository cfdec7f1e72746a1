#pragma once

// A one-bit picture as thermal printers take it: rows of bytes, each byte eight dots with the
// leftmost dot in its most significant bit, 1 for black.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

class MonoBitmap {
public:
    MonoBitmap() = default;
    // An all-white picture; throws std::invalid_argument for a negative size.
    MonoBitmap(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes per row: the width rounded up to whole bytes.
    std::size_t stride() const { return stride_; }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

    bool black(int x, int y) const;
    // Dots outside the picture are ignored, so that drawing clips at its edges.
    void set_black(int x, int y);

    // The picture as a plain PBM ("P1") text, one text row per dot row, for golden files.
    std::string to_pbm() const;
    // Reads a plain PBM text as to_pbm writes it (white space between the digits is free);
    // throws std::invalid_argument for anything else.
    static MonoBitmap from_pbm(std::string_view text);

    bool operator==(const MonoBitmap&) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace quillbarrow::printing
