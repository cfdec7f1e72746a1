#pragma once

// The stretches of ink of a raster picture that white columns part (its letters, mostly), for
// tests that compare the order of what two pictures show.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"

namespace quillbarrow::testing {

struct InkPiece {
    int left = 0;                            // the piece's first column
    std::vector<std::vector<bool>> columns;  // its columns' dots, top to bottom
};

inline std::vector<InkPiece> ink_pieces(const printing::MonoBitmap& picture) {
    std::vector<InkPiece> pieces;
    bool after_white = true;
    for (int x = 0; x < picture.width(); ++x) {
        std::vector<bool> column(static_cast<std::size_t>(picture.height()));
        bool inked = false;
        for (int y = 0; y < picture.height(); ++y) {
            column[static_cast<std::size_t>(y)] = picture.black(x, y);
            inked = inked || picture.black(x, y);
        }
        if (!inked) {
            after_white = true;
            continue;
        }
        if (after_white) pieces.push_back({x, {}});
        pieces.back().columns.push_back(std::move(column));
        after_white = false;
    }
    return pieces;
}

// Expects the two pictures to show the same pieces of ink in the same order, each within a
// dot of the other's place.
inline void expect_same_pieces(const printing::MonoBitmap& drawn,
                               const printing::MonoBitmap& expected) {
    const std::vector<InkPiece> drawn_pieces = ink_pieces(drawn);
    const std::vector<InkPiece> expected_pieces = ink_pieces(expected);
    ASSERT_EQ(drawn_pieces.size(), expected_pieces.size());
    for (std::size_t i = 0; i < drawn_pieces.size(); ++i) {
        EXPECT_EQ(drawn_pieces[i].columns, expected_pieces[i].columns) << "piece " << i;
        EXPECT_NEAR(drawn_pieces[i].left, expected_pieces[i].left, 1) << "piece " << i;
    }
}

// The number of black dots of a picture.
inline int black_dots(const printing::MonoBitmap& picture) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) count += picture.black(x, y) ? 1 : 0;
    }
    return count;
}

}  // namespace quillbarrow::testing
