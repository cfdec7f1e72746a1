/*
 * Replays an ESC/POS byte stream on a simulated printer and returns what the paper would show, as
 * framed text or as an SVG picture. The interpreter splits the stream into commands and
 * characters, the command reader decodes the parameters, and the printer interface receives the
 * resulting actions. A shared base class holds the print mode and collects characters until a line
 * is fed, and its two subclasses lay that line out. Each printer object serves one stream and is
 * emptied by a last call of finish. The receipt functions at the end render the receipt first and
 * then replay the stream.
 */
#include "printing/documents/thermal_preview.hpp"

#include <algorithm>
#include <optional>

#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/raster_line.hpp"
#include "printing/documents/receipt.hpp"
#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/qr_symbol.hpp"
#include "text/graphemes.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LINE_FEED = 0x0A;

// The dot sizes of the paper: a text line of the printer's 12 × 24 font and its spacing.
constexpr int TEXT_LINE_DOTS = 30;

enum class Justification { left, center, right };

// The mode may come as a number or as the ASCII digit, so 1 and 0x31 both centre. Every value not
// listed means left.
Justification justification_of(unsigned char mode) {
    switch (mode) {
        case 1:
        case '1':
            return Justification::center;
        case 2:
        case '2':
            return Justification::right;
        default:
            return Justification::left;
    }
}

// What an ESC/POS stream asks the printer to do, command by command.
class PrinterActions {
public:
    virtual ~PrinterActions() = default;
    virtual void reset() = 0;
    virtual void justify(Justification justification) = 0;
    virtual void character_size(int width, int height) = 0;
    virtual void emphasis(bool on) = 0;
    virtual void print(char character) = 0;
    // Ends the line: prints the collected characters, if there are any, and moves down by the
    // line's height.
    virtual void feed() = 0;
    // Prints what the line holds, then feeds the paper by `dots` dots.
    virtual void feed_dots(int dots) = 0;
    virtual void cut() = 0;
    virtual void picture(const MonoBitmap& picture) = 0;
    virtual void qr_code(std::string_view data, int module_dots) = 0;
    virtual void drawer_pulse() = 0;
};

// A picture's bytes after its GS v 0 header: rows of `stride` bytes, the leftmost dot in the top
// bit.
MonoBitmap read_picture(std::string_view command) {
    // Two bytes, low one first: 0x2C 0x01 is 0x012C = 300. The casts go through unsigned char
    // because a plain char above 0x7F may be negative and would set all the higher bits.
    const auto le16_at = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(command[at])) |
               (static_cast<std::size_t>(static_cast<unsigned char>(command[at + 1])) << 8);
    };
    // The width is counted in bytes of eight dots: 48 bytes make a picture 384 dots wide. Width,
    // height and data are read without length checks, so the command must be whole; interpret
    // stops before a picture that is cut short.
    const std::size_t stride = le16_at(4);
    const std::size_t height = le16_at(6);
    const std::string_view data = command.substr(8);
    MonoBitmap picture(static_cast<int>(stride * 8), static_cast<int>(height));
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < stride * 8; ++x) {
            // Dot 10 of a row is in byte 1 under the mask 0x80 >> 2 = 0x20.
            if (static_cast<unsigned char>(data[y * stride + x / 8]) & (0x80 >> (x % 8))) {
                picture.set_black(static_cast<int>(x), static_cast<int>(y));
            }
        }
    }
    return picture;
}

// Tells `printer` what each command of a stream asks, keeping the QR code that the stream stores
// for its print function.
class CommandReader {
public:
    explicit CommandReader(PrinterActions& printer) : printer_(printer) {}

    // One command, its bytes as the stream has them (a fixed command cut short reads its
    // missing parameters as 0).
    void read(escpos::Command kind, std::string_view command) {
        // Position 0 is the ESC or GS byte and position 1 the command letter, so the first
        // parameter is at 2.
        const auto parameter = [&](std::size_t at) {
            return at < command.size() ? static_cast<unsigned char>(command[at]) : 0;
        };
        switch (kind) {
            case escpos::Command::initialise:
                printer_.reset();
                // Data stored before a reset must not turn up in a QR code printed after it.
                qr_data_.clear();
                break;
            case escpos::Command::justify:
                printer_.justify(justification_of(parameter(2)));
                break;
            case escpos::Command::emphasis:
                // Only the lowest bit counts, so the digits "0" (0x30) and "1" (0x31) work like
                // the numbers 0 and 1.
                printer_.emphasis((parameter(2) & 0x01) != 0);
                break;
            case escpos::Command::drawer_pulse:
                printer_.drawer_pulse();
                break;
            case escpos::Command::feed_dots:
                printer_.feed_dots(parameter(2));
                break;
            case escpos::Command::character_size:
                // The width is in bits 4 to 6 and the height in bits 0 to 2, both stored less one:
                // 0x11 is double width and height, 0x10 is double width only.
                printer_.character_size(((parameter(2) >> 4) & 0x07) + 1,
                                        (parameter(2) & 0x07) + 1);
                break;
            case escpos::Command::cut:
                printer_.cut();
                break;
            case escpos::Command::raster_image:
                printer_.picture(read_picture(command));
                break;
            case escpos::Command::qr_function:
                // Skips GS ( k and the two length bytes, so that the body starts at cn.
                qr_function(command.substr(5));
                break;
        }
    }

private:
    // GS ( k with cn 49: the module size (function 67), the data (80) and print (81).
    void qr_function(std::string_view body) {
        if (body.size() < 2 || body[0] != '\x31') return;
        const char function = body[1];
        if (function == '\x43' && body.size() >= 3) {
            // A size of 0 is raised to 1, so a module has at least one dot.
            qr_module_dots_ = std::max(1, static_cast<int>(static_cast<unsigned char>(body[2])));
        } else if (function == '\x50' && body.size() >= 3) {
            // The data follows cn, the function number and one more parameter byte. It replaces
            // what was stored before.
            qr_data_.assign(body.substr(3));
        } else if (function == '\x51') {
            // Printing leaves the data in place, so a second print function repeats the same code.
            printer_.qr_code(qr_data_, qr_module_dots_);
        }
    }

    // Held by reference: the printer must outlive the reader.
    PrinterActions& printer_;
    std::string qr_data_;
    // The module size used when the stream prints a code without setting one.
    int qr_module_dots_ = 3;
};

// Reads the stream and tells `printer` what it says, with the renderer's own command table
// (escpos::command_at). Commands it doesn't know lose their first two bytes only; a picture or
// QR function that the stream cuts short ends it.
void interpret(std::string_view stream, PrinterActions& printer) {
    CommandReader commands(printer);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const char byte = stream[i];
        if (byte == ESC || byte == GS) {
            const std::optional<escpos::CommandAt> found = escpos::command_at(stream.substr(i));
            if (!found) {
                // Together with the loop's own step this skips two bytes. Any parameters of the
                // unknown command are then read as ordinary stream bytes, so a parameter of 0x41
                // prints an "A".
                i += 1;
                continue;
            }
            // Pictures and QR functions need all their bytes, so a partial one ends the reading.
            // Other commands go on even when cut short, since their missing parameters read as 0.
            const bool whole = found->length <= stream.size() - i;
            if (!whole && (found->command == escpos::Command::raster_image ||
                           found->command == escpos::Command::qr_function)) {
                break;
            }
            commands.read(found->command, stream.substr(i, found->length));
            // One less than the length because the loop adds one: a command of 3 bytes at 10
            // leaves i at 12, and reading goes on at 13.
            i += found->length - 1;
        } else if (byte == LINE_FEED) {
            printer.feed();
        } else if (byte >= 0x20 && byte < 0x7F) {
            printer.print(byte);
        } else if (static_cast<unsigned char>(byte) >= 0x80) {
            printer.print('?');  // the printer's code page would show something here
        }
    }
}

// One printed character and the print mode it was sent in.
struct PrintedChar {
    // The width is in columns and the height in text lines. Both are stored with the character,
    // since the size may change within a line.
    char character = ' ';
    int width = 1;
    int height = 1;
    bool emphasised = false;
};

// The print mode and the line being collected, which both previews share.
class LineCollector : public PrinterActions {
public:
    // At least one column, because wrapping at a width of 0 could make no progress.
    explicit LineCollector(int columns) : columns_(std::max(1, columns)) {}

    // Characters collected but not yet fed are dropped without being printed.
    void reset() override {
        pending_.clear();
        justification_ = Justification::left;
        width_ = 1;
        height_ = 1;
        emphasised_ = false;
    }
    // Applied when the line is laid out, so a change in the middle of a line moves the whole line.
    void justify(Justification justification) override { justification_ = justification; }
    void character_size(int width, int height) override {
        width_ = width;
        height_ = height;
    }
    void emphasis(bool on) override { emphasised_ = on; }
    void print(char character) override {
        // A character wider than the paper is narrowed to it; otherwise it would not fit even on
        // an empty line. With 31 of 32 columns taken, a double-width character needs 33, so the
        // line is fed first and the character starts the next one.
        const int width = std::min(width_, columns_);
        if (pending_width() + width > columns_) feed();  // printers wrap at the margin
        pending_.push_back({character, width, height_, emphasised_});
    }

protected:
    int pending_width() const {
        int width = 0;
        for (const PrintedChar& printed : pending_) width += printed.width;
        return width;
    }
    // The room left of a line `width` columns (or dots) wide under the current justification.
    int offset(int width) const { return offset_in(columns_, width); }
    // Pictures and QR codes are placed on the whole paper rather than on the text columns: with 64
    // columns, a centred picture of 768 dots starts at (832 - 768) / 2 = 32.
    int offset_dots(int width) const {
        return offset_in(paper_dots(static_cast<std::size_t>(columns_)), width);
    }

    int offset_in(int room, int width) const {
        // Content wider than the room starts at the left edge instead of at a negative offset. An
        // odd remainder puts the spare unit on the right: 5 in 32 leaves 27, so the offset is 13.
        const int free = std::max(0, room - width);
        if (justification_ == Justification::center) return free / 2;
        if (justification_ == Justification::right) return free;
        return 0;
    }

    int columns_;
    std::vector<PrintedChar> pending_;
    Justification justification_ = Justification::left;
    int width_ = 1;
    int height_ = 1;
    bool emphasised_ = false;
};

// Lays the printed lines of one ESC/POS stream out as framed text.
class ThermalPrinterText : public LineCollector {
public:
    // The texts are kept by reference and must live until the last picture has been read.
    ThermalPrinterText(int columns, const std::vector<std::string>& picture_texts)
        : LineCollector(columns), picture_texts_(picture_texts) {
        out_ = "ESC/POS receipt, " + std::to_string(columns_) + " columns\n";
    }

    void feed() override {
        std::string markers = "  ";
        std::string line;
        for (const PrintedChar& printed : pending_) {
            // One large character is enough to mark the whole line, and one emphasised character
            // likewise.
            if (printed.width > 1 || printed.height > 1) markers[0] = 'D';
            if (printed.emphasised) markers[1] = 'B';
            line += printed.character;
            // Spaces fill up a wide character's columns, so "AB" in double width becomes "A B ".
            // The interpreter passes on only printable ASCII, which is why the line's size in
            // bytes is also its width.
            line.append(static_cast<std::size_t>(printed.width - 1), ' ');
        }
        // A lone B moves to the first marker column; with a large character as well the markers
        // read "DB".
        if (markers[0] == ' ' && markers[1] == 'B') markers = "B ";
        framed_line(markers, line, static_cast<int>(line.size()));
        pending_.clear();
    }

    // As many blank lines as text lines the feed is high, rounded, and at least one.
    void feed_dots(int dots) override {
        if (!pending_.empty()) feed();
        if (dots <= 0) return;
        // Adding half a line before dividing rounds to the nearest: 44 dots give 1 line, 45 give
        // 2, and 5 would give 0 but are raised to 1.
        const int lines = std::max(1, (dots + TEXT_LINE_DOTS / 2) / TEXT_LINE_DOTS);
        for (int line = 0; line < lines; ++line) framed_line("  ", "", 0);
    }

    void cut() override {
        if (!pending_.empty()) feed();
        // Opening first gives a cut with nothing printed before it an empty frame. When a frame is
        // already open, this does nothing and the next call just closes it.
        open_frame();
        close_frame();
        outside_line(" cut ", '~');
    }

    void picture(const MonoBitmap& picture) override {
        if (!pending_.empty()) feed();
        std::string shown;
        // Texts are matched to pictures by their order in the stream, so the list must hold one
        // for each picture, in printing order. A picture past the end of the list shows its size
        // instead.
        if (picture_index_ < picture_texts_.size()) {
            shown = std::string(text::grapheme_cut(picture_texts_[picture_index_], columns_));
        } else {
            shown = "[picture " + std::to_string(picture.width()) + " x " +
                    std::to_string(picture.height()) + " dots]";
            // Cutting by bytes is fine here, since this label is plain ASCII.
            shown.resize(std::min(shown.size(), static_cast<std::size_t>(columns_)));
        }
        ++picture_index_;
        // The width is counted in grapheme clusters because a picture's text may hold characters
        // of several bytes, and counting bytes would push the right border out of line.
        framed_line("R ", shown, static_cast<int>(text::grapheme_count(shown)));
        legend_pictures_ = true;
    }

    void qr_code(std::string_view data, int) override {
        if (!pending_.empty()) feed();
        // The data, wrapped at the margin, with control characters shown as "?".
        std::string shown = text::decode_lossy(data);
        // A line feed in the data would break the frame. Bytes of multi-byte characters are all
        // 0x80 or above, so they are left alone.
        std::replace_if(
            shown.begin(), shown.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
        std::string_view rest = shown;
        // The loop runs at least once, so a code without data still shows a line. With 32 columns,
        // 70 code points become lines of 32, 32 and 6.
        do {
            const std::string_view part = text::cut(rest, static_cast<std::size_t>(columns_));
            framed_line("Q ", part, static_cast<int>(text::length(part)));
            // The part is not empty while text remains, because there is at least one column, so
            // the loop comes to an end.
            rest.remove_prefix(part.size());
        } while (!rest.empty());
        legend_qr_ = true;
    }

    // The note stands between frames, and the next printed line opens a new one. Characters still
    // being collected are not fed here, so they appear below the note.
    void drawer_pulse() override {
        if (frame_open_) close_frame();
        outside_line(" cash drawer opens ", '>');
    }

    std::string finish() {
        if (!pending_.empty()) feed();
        // Closes a frame that is still open, or draws an empty one for a stream that printed
        // nothing. After a final cut neither holds, so no stray frame follows.
        if (frame_open_ || !framed_once_) {
            open_frame();
            close_frame();
        }
        out_ += "D double size, B emphasised";
        if (legend_pictures_) out_ += ", R picture";
        if (legend_qr_) out_ += ", Q QR code";
        out_ += "\n";
        // Moves the text out of the object, so finish may be called only once.
        return std::move(out_);
    }

private:
    // The caller passes the width in columns, since the bytes of the line may outnumber the
    // columns they fill.
    void framed_line(std::string_view markers, std::string_view line, int width) {
        open_frame();
        const int before = offset(width);
        const int after = std::max(0, columns_ - width - before);
        out_ += std::string(markers) + "|" + std::string(static_cast<std::size_t>(before), ' ');
        out_ += line;
        out_ += std::string(static_cast<std::size_t>(after), ' ') + "|\n";
    }

    void outside_line(std::string_view label, char fill) {
        // The line is as wide as the frame with its two corners: for 32 columns and " cut " there
        // are 34 - 5 = 29 fill characters, 14 before and 15 after.
        const int dashes = columns_ + 2 - static_cast<int>(label.size());
        out_ += "  " + std::string(static_cast<std::size_t>(std::max(0, dashes / 2)), fill);
        out_ += label;
        out_ +=
            std::string(static_cast<std::size_t>(std::max(0, dashes - dashes / 2)), fill) + "\n";
    }

    std::string border() const {
        return "  +" + std::string(static_cast<std::size_t>(columns_), '-') + "+\n";
    }
    // Called before each framed line, so the top border is drawn just when a line needs it, and
    // once per frame.
    void open_frame() {
        if (frame_open_) return;
        out_ += border();
        frame_open_ = true;
        framed_once_ = true;
    }
    void close_frame() {
        out_ += border();
        frame_open_ = false;
    }

    const std::vector<std::string>& picture_texts_;
    std::size_t picture_index_ = 0;
    std::string out_;
    bool frame_open_ = false;
    bool framed_once_ = false;
    bool legend_pictures_ = false;
    bool legend_qr_ = false;
};

// The white margin around the paper picture's printable width, and the room the cut takes.
constexpr int MARGIN_DOTS = 16;
// Split in two halves of 12 dots, above and below the dashed line.
constexpr int CUT_DOTS = 24;

// Appends a filled box to an SVG path.
void append_box(std::string& path, int x, int y, int width, int height) {
    // After the starting point the moves are relative, and z closes the left side: x 10, y 20,
    // width 3 and height 1 give "M10 20h3v1h-3z".
    path += 'M';
    path += std::to_string(x);
    path += ' ';
    path += std::to_string(y);
    path += 'h';
    path += std::to_string(width);
    path += 'v';
    path += std::to_string(height);
    path += 'h';
    path += std::to_string(-width);
    path += 'z';
}

// Printed characters go into the SVG as element text, where a bare "&" or "<" would make the
// document malformed.
std::string xml_escaped(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return std::string(1, c);
    }
}

// Draws the printed stream as an SVG picture of the paper.
class ThermalPrinterSvg : public LineCollector {
public:
    explicit ThermalPrinterSvg(int columns) : LineCollector(columns) {}

    void feed() override {
        // The tallest character sets the height of the line. An empty line counts as 1 and so
        // still feeds 30 dots.
        int line_height = 1;
        for (const PrintedChar& printed : pending_)
            line_height = std::max(line_height, printed.height);
        const int dots = TEXT_LINE_DOTS * line_height;
        const int column = COLUMN_DOTS;
        // The offset is in columns and becomes dots here: 10 characters centred on 32 columns
        // start at 16 + 11 × 12 = 148.
        int x = MARGIN_DOTS + offset(pending_width()) * column;
        for (const PrintedChar& printed : pending_) {
            const int cell = printed.width * column;
            if (printed.character != ' ') {
                // The y of SVG text is its baseline: 30 - 8 = 22 dots below the top of a normal
                // line, and 60 - 16 = 44 for double height.
                body_ += "<text x=\"" + std::to_string(x) + "\" y=\"" +
                         std::to_string(y_ + dots - 8 * printed.height) + "\" font-size=\"" +
                         std::to_string(20 * printed.height) + "\" textLength=\"" +
                         std::to_string(cell) + "\"";
                if (printed.emphasised) body_ += " font-weight=\"700\"";
                body_ += ">" + xml_escaped(printed.character) + "</text>\n";
            }
            // Moves on for spaces too, which draw nothing but keep their cell.
            x += cell;
        }
        y_ += dots;
        pending_.clear();
    }

    void feed_dots(int dots) override {
        if (!pending_.empty()) feed();
        // The feed is exact to the dot here, unlike the text preview, which rounds it to lines.
        y_ += dots;
    }

    void cut() override {
        if (!pending_.empty()) feed();
        y_ += CUT_DOTS / 2;
        body_ += "<line x1=\"0\" y1=\"" + std::to_string(y_) + "\" x2=\"" +
                 std::to_string(paper_width()) + "\" y2=\"" + std::to_string(y_) +
                 "\" stroke=\"#888\" stroke-dasharray=\"6 4\"/>\n";
        y_ += CUT_DOTS / 2;
    }

    void picture(const MonoBitmap& picture) override {
        if (!pending_.empty()) feed();
        const int left = MARGIN_DOTS + offset_dots(picture.width());
        std::string path;
        for (int y = 0; y < picture.height(); ++y) {
            // The loop has no step of its own: a white dot moves x by one, and a black run moves
            // it past its end. Black dots 3 to 7 thus become one box at 3, 5 wide, which keeps the
            // path much shorter than a box for each dot.
            for (int x = 0; x < picture.width();) {
                if (!picture.black(x, y)) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < picture.width() && picture.black(x, y)) ++x;
                append_box(path, left + start, y_ + y, x - start, 1);
            }
        }
        // An all-white picture adds no path but still takes up its height below.
        if (!path.empty()) body_ += "<path d=\"" + path + "\"/>\n";
        y_ += picture.height();
    }

    void qr_code(std::string_view data, int module_dots) override {
        if (!pending_.empty()) feed();
        const std::optional<QrSymbol> symbol = qr_symbol(data);
        // Without a symbol for the data, an outlined square of 25 modules stands in for the code:
        // 75 dots wide at 3 dots a module.
        const int modules = symbol ? symbol->size : 25;
        const int size = modules * module_dots;
        const int left = MARGIN_DOTS + offset_dots(size);
        if (symbol) {
            std::string path;
            for (int y = 0; y < symbol->size; ++y) {
                for (int x = 0; x < symbol->size; ++x) {
                    if (!symbol->is_dark(x, y)) continue;
                    append_box(path, left + x * module_dots, y_ + y * module_dots, module_dots,
                               module_dots);
                }
            }
            body_ += "<path d=\"" + path + "\"/>\n";
        } else {
            body_ += "<rect x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(y_) +
                     "\" width=\"" + std::to_string(size) + "\" height=\"" + std::to_string(size) +
                     "\" fill=\"none\" stroke=\"#000\"/>\n<text x=\"" +
                     std::to_string(left + size / 2) + "\" y=\"" + std::to_string(y_ + size / 2) +
                     "\" font-size=\"16\" text-anchor=\"middle\">QR code</text>\n";
        }
        y_ += size;
    }

    // The note sits at the right edge and leaves y_ as it is, so it takes no room on the paper.
    void drawer_pulse() override {
        body_ += "<text x=\"" + std::to_string(paper_width() - 4) + "\" y=\"" +
                 std::to_string(y_ + 12) +
                 "\" font-size=\"10\" text-anchor=\"end\" fill=\"#888\">cash drawer opens</text>\n";
    }

    std::string finish() {
        if (!pending_.empty()) feed();
        // y_ started one margin down, so adding another leaves the same white space below as
        // above. The height is known only now, which is why the body is collected separately and
        // the opening tag written last.
        const int height = y_ + MARGIN_DOTS;
        const std::string width = std::to_string(paper_width());
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
               width + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + width + " " +
               std::to_string(height) + "\">\n<rect width=\"" + width + "\" height=\"" +
               std::to_string(height) +
               "\" fill=\"#fff\"/>\n<g font-family=\"monospace\" lengthAdjust=\"spacingAndGlyphs\" "
               "shape-rendering=\"crispEdges\">\n" +
               body_ + "</g>\n</svg>\n";
    }

private:
    // For 32 columns, 384 + 2 × 16 = 416 dots.
    int paper_width() const {
        return paper_dots(static_cast<std::size_t>(columns_)) + 2 * MARGIN_DOTS;
    }

    std::string body_;
    // The top of whatever is drawn next; each drawing method that takes up paper moves it down by
    // the height used.
    int y_ = MARGIN_DOTS;
};

// Works out the columns from the receipt's own paper_width, so that the replay wraps and justifies
// for the paper the receipt names. Throws RenderError when the receipt is not an object.
int receipt_columns(const json::Value& receipt) {
    return static_cast<int>(escpos_line_width(receipt::paper_width(receipt::as_receipt(receipt))));
}

}  // namespace

std::string escpos_text(std::string_view stream, int columns,
                        const std::vector<std::string>& picture_texts) {
    ThermalPrinterText printer(columns, picture_texts);
    interpret(stream, printer);
    return printer.finish();
}

std::string escpos_svg(std::string_view stream, int columns) {
    ThermalPrinterSvg printer(columns);
    interpret(stream, printer);
    return printer.finish();
}

std::string escpos_receipt_text(const json::Value& receipt, const EscposOptions& options) {
    // Stream and picture texts come from one rendering, so their order agrees. The local must stay
    // alive during the call below, because the printer refers to its texts.
    const EscposRendering rendering = escpos_rendering(receipt, options);
    return escpos_text(rendering.stream, receipt_columns(receipt), rendering.picture_texts);
}

std::string escpos_receipt_svg(const json::Value& receipt, const EscposOptions& options) {
    // Needs the stream alone, since the SVG draws the dots of the pictures themselves.
    return escpos_svg(escpos_receipt(receipt, options), receipt_columns(receipt));
}

}  // namespace quillbarrow::printing
