#pragma once

// Receipt lines drawn as pictures, with the layout of the text line they stand for: each field
// starts at its column, is cut to whole grapheme clusters that fit its columns, and is
// justified in them. Pictures are as wide as the printers' rows of dots: 384, 576 and 832 for
// 32, 48 and 64 columns.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/text_rasterizer.hpp"

namespace quillbarrow::printing {

// Dots per column on a line of `columns`: 12, and 13 on the 64 columns of 832 dots.
int column_dots(std::size_t columns);
// The picture width of a line of `columns`.
int paper_dots(std::size_t columns);

// A picture line at scale 1 is this many dots high, with the baseline this far down: room for
// Indic vowel signs above the headline and below the letters.
inline constexpr int RASTER_LINE_HEIGHT = 34;
inline constexpr int RASTER_BASELINE = 24;

// A picture line holds at most this many grapheme clusters a column: more than the narrowest
// letters of any font need.
inline constexpr std::size_t RASTER_CLUSTERS_PER_COLUMN = 4;

enum class FieldAlign { left, centre, right };

struct LineField {
    std::string_view text;   // printable text: no control characters, no line feeds
    std::size_t column = 0;  // the field's first column, from 0
    std::size_t width = 0;   // the columns it may fill
    FieldAlign align = FieldAlign::left;
    // One grapheme cluster a column, each centred in its column like the printer's own font,
    // and never cut: for amounts and quantities, which must line up with the text rows.
    bool one_per_column = false;
};

struct RasterLine {
    MonoBitmap picture;  // paper_dots(columns) wide, RASTER_LINE_HEIGHT × scale high
    std::string text;    // the line as text would show it: fields at their columns, trimmed
};

// One printed line of fields, `columns` wide, at `scale`. A field is cut to at most `width`
// grapheme clusters, and a left or centred field also to what fits its columns' dots; a
// field of the whole line instead wraps between words (at line-break opportunities) onto
// further pictures, each as wide as fits the paper, a word wider than the paper cut between
// clusters. A field drawn one cluster a column is not cut; what passes the paper's edge is
// lost, so callers give such fields columns enough.
std::vector<RasterLine> raster_lines(TextRasterizer& rasterizer, std::span<const LineField> fields,
                                     std::size_t columns, int scale);

}  // namespace quillbarrow::printing
