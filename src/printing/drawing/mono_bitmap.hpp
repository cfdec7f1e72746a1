#pragma once

// A one-bit picture as thermal printers take it: rows of bytes, each byte eight dots with the
// leftmost dot in its most significant bit, 1 for black.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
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

    // The first and the last row that hold a black dot; {-1, -1} for a white picture.
    std::pair<int, int> inked_rows() const;
    // `count` rows from `first` on, as a picture of their own; rows outside this picture are
    // white.
    MonoBitmap rows(int first, int count) const;

    // The picture as a binary PBM file ("P4"), whose rows are these same bytes, for golden
    // files and for looking at with any image viewer.
    std::string to_pbm() const;
    // Reads a binary PBM with one white space character before its rows; throws
    // std::invalid_argument for anything else.
    static MonoBitmap from_pbm(std::string_view file);

    bool operator==(const MonoBitmap&) const = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::size_t stride_ = 0;
    std::vector<unsigned char> bytes_;
};

}  // namespace quillbarrow::printing
