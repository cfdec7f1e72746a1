/*
 * Draws the fields of a receipt row as one-colour pictures and builds the matching text beside
 * each. A lone field that spans the line is wrapped into as many pictures as it needs; any other
 * set of fields shares a single picture, each field placed at its own column. Drawing goes to a
 * canvas with spare rows above and below, which is cut down once everything is on it. Picture
 * positions are counted in dots and text positions in grapheme clusters, so the two are aligned
 * separately.
 */
#include "printing/documents/raster_line.hpp"

#include <algorithm>

#include "text/graphemes.hpp"
#include "text/line_breaks.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// The longest prefix of whole clusters (from `starts`, of `text`) whose width fits `dots`.
std::string_view fitting_prefix(TextRasterizer& rasterizer, std::string_view text,
                                const std::vector<std::size_t>& starts, int dots, int scale) {
    return text::longest_fitting_start(text, starts, [&](std::string_view start) {
        return rasterizer.measure(start, scale) <= dots;
    });
}

// Pads with spaces up to where the text starts and adds none after it. With column 20, width 10,
// 12 columns used and "4.50" right-aligned, 6 columns are free, so 20 + 6 - 12 = 14 spaces go in.
// If the line already reaches past that point, the text follows on directly.
void append_padded(std::string& line, std::string_view text, std::size_t used_columns,
                   std::size_t column, std::size_t width, FieldAlign align) {
    const std::size_t clusters = text::grapheme_count(text);
    const std::size_t free = width > clusters ? width - clusters : 0;
    std::size_t before = 0;
    if (align == FieldAlign::right) before = free;
    if (align == FieldAlign::centre) before = free / 2;
    if (used_columns < column + before) line.append(column + before - used_columns, ' ');
    line += text;
}

}  // namespace

int line_dots(std::size_t columns) {
    return static_cast<int>(columns) * COLUMN_DOTS;
}

// Gives 832 dots for 64 columns where line_dots stays at COLUMN_DOTS a column; the line pictures
// here take their width from line_dots.
int paper_dots(std::size_t columns) {
    // 112 mm paper has 832 dots, 13 a text column; narrower paper has 12.
    return static_cast<int>(columns) * (columns >= 64 ? 13 : COLUMN_DOTS);
}

namespace {

// The sizes of one line's picture at a width and print scale.
struct LineGeometry {
    std::size_t columns;
    int scale;
    int paper;
    int dots_per_column;
    int height;
    int baseline;

    // Scale enlarges the height and baseline only. The paper width and the column pitch stay the
    // same, so larger print fits fewer characters on a line.
    LineGeometry(std::size_t line_columns, int print_scale)
        : columns(line_columns),
          scale(print_scale),
          paper(line_dots(line_columns)),
          dots_per_column(COLUMN_DOTS),
          height(RASTER_LINE_HEIGHT * print_scale),
          baseline(RASTER_BASELINE * print_scale) {}
};

// A line's picture while it is drawn: room above and below the line's ordinary rows for marks
// that reach further, cut down to the ordinary rows and those that the drawn dots need.
class LinePicture {
public:
    explicit LinePicture(const LineGeometry& line_size)
        : height_(line_size.height),
          margin_(line_size.height),
          baseline_(margin_ + line_size.baseline),
          canvas_(line_size.paper, margin_ + height_ + margin_) {}

    MonoBitmap& canvas() { return canvas_; }
    // Counted from the top of the canvas, spare rows included, as the rasterizer draws on the
    // whole canvas.
    int baseline() const { return baseline_; }

    // Keeps at least the ordinary rows, so a blank line still has its full height. With a height
    // of 30 they are rows 30 to 59; ink in rows 27 to 50 gives top 27 and bottom 60, a picture of
    // 33 rows.
    MonoBitmap fitted() const {
        const auto [first, last] = canvas_.inked_rows();
        int top = margin_;
        int bottom = margin_ + height_;
        if (first >= 0) {
            top = std::min(top, first);
            bottom = std::max(bottom, last + 1);
        }
        return canvas_.rows(top, bottom - top);
    }

private:
    // The constructor computes the baseline and canvas from the members declared before them, so
    // this order must stay.
    int height_;
    int margin_;  // rows above and below the ordinary ones
    int baseline_;
    MonoBitmap canvas_;
};

// A field of the whole line, wrapped between words: its rows drawn one after another.
std::vector<RasterLine> wrapped_lines(TextRasterizer& rasterizer, const LineField& field,
                                      const LineGeometry& line_size) {
    std::vector<RasterLine> lines;
    // The division comes first: 48 columns at scale 2 make 24, then times the clusters a column
    // may hold. The measured width in dots is a second test beside that limit.
    text::wrap_lines(
        text::trim(field.text),
        line_size.columns / static_cast<std::size_t>(line_size.scale) * RASTER_CLUSTERS_PER_COLUMN,
        [&](std::string_view row) {
            return rasterizer.measure(row, line_size.scale) <= line_size.paper;
        },
        [&](std::string_view row) {
            const int width = rasterizer.measure(row, line_size.scale);
            int x = 0;
            // Clamping at 0 makes a row wider than the paper start at the left edge.
            if (field.align == FieldAlign::centre) x = std::max(0, (line_size.paper - width) / 2);
            if (field.align == FieldAlign::right) x = std::max(0, line_size.paper - width);
            LinePicture picture(line_size);
            rasterizer.draw(row, x, picture.baseline(), line_size.scale, picture.canvas());
            RasterLine line{picture.fitted(), {}};
            append_padded(line.text, row, 0, 0, line_size.columns, field.align);
            line.text = std::string(text::trim(line.text));
            lines.push_back(std::move(line));
        });
    return lines;
}

// A field whose characters stand one a column, each centred in its column.
void draw_one_per_column(TextRasterizer& rasterizer, const LineField& field, std::string_view shown,
                         const LineGeometry& line_size, LinePicture& picture) {
    const int start = static_cast<int>(field.column) * line_size.dots_per_column;
    const std::vector<std::size_t> starts = text::grapheme_starts(shown);
    const int count = static_cast<int>(starts.size());
    // Signed on purpose of the arithmetic: 7 clusters right-aligned in a width of 5 give -2, so
    // the text keeps its right edge and reaches two columns to the left.
    int before = 0;
    if (field.align == FieldAlign::right) before = static_cast<int>(field.width) - count;
    if (field.align == FieldAlign::centre) before = (static_cast<int>(field.width) - count) / 2;
    for (int i = 0; i < count; ++i) {
        const std::size_t from = starts[static_cast<std::size_t>(i)];
        const std::size_t to =
            i + 1 < count ? starts[static_cast<std::size_t>(i) + 1] : shown.size();
        const std::string_view cluster = shown.substr(from, to - from);
        const int cell = start + (before + i) * line_size.dots_per_column;
        // A cluster 8 dots wide in a 12-dot column starts 2 dots in; one of 16 dots starts 2 dots
        // early and spills evenly over both sides.
        rasterizer.draw(
            cluster,
            cell + (line_size.dots_per_column - rasterizer.measure(cluster, line_size.scale)) / 2,
            picture.baseline(), line_size.scale, picture.canvas());
    }
}

}  // namespace

std::vector<RasterLine> raster_lines(TextRasterizer& rasterizer, std::span<const LineField> fields,
                                     std::size_t columns, int scale) {
    const LineGeometry line_size(columns, scale);
    // Wrapping applies only here, whatever one_per_column says; every other call returns exactly
    // one line.
    if (fields.size() == 1 && fields[0].column == 0 && fields[0].width >= columns) {
        return wrapped_lines(rasterizer, fields[0], line_size);
    }

    LinePicture picture(line_size);
    RasterLine line;
    for (const LineField& field : fields) {
        // One-per-column text is kept whole even past its width. Other text is cut twice, first to
        // its cluster count and then to the dots of its slot.
        std::string_view shown =
            field.one_per_column ? field.text : text::grapheme_cut(field.text, field.width);
        if (field.one_per_column) {
            draw_one_per_column(rasterizer, field, shown, line_size, picture);
        } else {
            const int start = static_cast<int>(field.column) * line_size.dots_per_column;
            const int slot = static_cast<int>(field.width) * line_size.dots_per_column;
            shown = fitting_prefix(rasterizer, shown, text::grapheme_starts(shown), slot, scale);
            const int width = rasterizer.measure(shown, scale);
            // At 12 dots a column, column 20 and width 10 start at 240 with a slot of 120; text 50
            // dots wide goes to 275 centred or 310 right-aligned.
            int x = start;
            if (field.align == FieldAlign::centre) x += (slot - width) / 2;
            if (field.align == FieldAlign::right) x += slot - width;
            rasterizer.draw(shown, x, picture.baseline(), scale, picture.canvas());
        }
        // The used columns are recounted from the text so far, so fields must come from left to
        // right for the spacing to match the picture.
        append_padded(line.text, shown, text::grapheme_count(line.text), field.column, field.width,
                      field.align);
    }
    line.picture = picture.fitted();
    line.text = std::string(text::trim(line.text));
    std::vector<RasterLine> lines;
    // Moved in, since a braced initialiser list would copy the picture.
    lines.push_back(std::move(line));
    return lines;
}

}  // namespace quillbarrow::printing
