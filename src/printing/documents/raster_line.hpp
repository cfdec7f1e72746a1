#pragma once

// Receipt lines drawn as pictures, with the layout of the text line they stand for: each field
// starts at its column, is cut to whole grapheme clusters that fit its columns, and is
// justified in them. A column is as wide as a character of the printer's own 12 × 24 font, so
// that pictures line up with text rows: pictures are 384, 576 and 768 dots wide for 32, 48 and
// 64 columns (the 832 dots of 112 mm paper hold 64 text columns and 64 dots to spare).

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/text_rasterizer.hpp"

namespace quillbarrow::printing {

// Dots per column at every width: the width of the printer's own font.
inline constexpr int COLUMN_DOTS = 12;
// The picture width of a line of `columns`: what `columns` text characters fill.
int line_dots(std::size_t columns);
// The dots of a row of the paper that has `columns` text columns: 384, 576 and 832, for what
// the printer centres on the whole paper (QR codes).
int paper_dots(std::size_t columns);

// A picture line at scale 1 is at least this many dots high, with the baseline at least this
// far down: room for Indic vowel signs above the headline and below the letters. A line whose
// marks reach further (Thai tone marks over vowel signs) grows to hold every dot they draw.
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
    MonoBitmap picture;  // line_dots(columns) wide, at least RASTER_LINE_HEIGHT × scale high
    std::string text;    // the line as text would show it: fields at their columns, trimmed
};

// One printed line of fields, `columns` wide, at `scale`. Each field's text is laid out by the
// bidirectional algorithm on its own (text_rasterizer.hpp) and starts at its column whatever its
// direction. A field is cut to at most `width` grapheme clusters, and a left or centred field
// also to what fits its columns' dots; a field of the whole line instead wraps between words
// (at line-break opportunities) onto further pictures, each as wide as fits the paper, a word
// wider than the paper cut between clusters. A field drawn one cluster a column is not cut;
// what passes the paper's edge is lost, so callers give such fields columns enough.
std::vector<RasterLine> raster_lines(TextRasterizer& rasterizer, std::span<const LineField> fields,
                                     std::size_t columns, int scale);

}  // namespace quillbarrow::printing
