#include "printing/receipt_preview.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "printing/a4_invoice.hpp"
#include "printing/escpos.hpp"
#include "printing/pdf_device_context.hpp"
#include "printing/receipt.hpp"
#include "text/ascii.hpp"

namespace quillbarrow::printing {
namespace {

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LINE_FEED = 0x0A;

constexpr double A4_WIDTH_MM = 210.0;
constexpr double A4_HEIGHT_MM = 297.0;
constexpr int DEFAULT_DPI = 96;
constexpr int MAX_DPI = 4800;
constexpr double MAX_PAGE_WIDTH_MM = 2000.0;

constexpr std::string_view USAGE =
    "usage: quillbarrow-preview RECEIPT.json OUT.svg [--dpi N] [--page-width-mm W] | "
    "quillbarrow-preview RECEIPT.json OUT.pdf | quillbarrow-preview RECEIPT.json OUT.txt";

// One printed character and the print mode it was sent in.
struct PrintedChar {
    char character = ' ';
    int width = 1;
    bool enlarged = false;
    bool emphasised = false;
};

enum class Justification { left, center, right };

// Lays the printed lines of one ESC/POS stream out as framed text.
class ThermalPrinterText {
public:
    explicit ThermalPrinterText(int columns) : columns_(std::max(1, columns)) {
        out_ = "ESC/POS receipt, " + std::to_string(columns_) + " columns\n";
    }

    void reset() {
        pending_.clear();
        justification_ = Justification::left;
        width_ = 1;
        height_ = 1;
        emphasised_ = false;
    }

    void justify(unsigned char mode) {
        switch (mode) {
            case 1:
            case '1':
                justification_ = Justification::center;
                break;
            case 2:
            case '2':
                justification_ = Justification::right;
                break;
            default:
                justification_ = Justification::left;
        }
    }

    void character_size(unsigned char size) {
        width_ = ((size >> 4) & 0x07) + 1;
        height_ = (size & 0x07) + 1;
    }

    void emphasis(unsigned char mode) { emphasised_ = (mode & 0x01) != 0; }

    void print(char character) {
        const int width = std::min(width_, columns_);
        if (pending_width() + width > columns_) feed();  // printers wrap at the margin
        pending_.push_back({character, width, width_ > 1 || height_ > 1, emphasised_});
    }

    void feed() {
        open_frame();
        std::string markers = "  ";
        std::string line;
        for (const PrintedChar& printed : pending_) {
            if (printed.enlarged) markers[0] = 'D';
            if (printed.emphasised) markers[1] = 'B';
            line += printed.character;
            line.append(static_cast<std::size_t>(printed.width - 1), ' ');
        }
        if (markers[0] == ' ' && markers[1] == 'B') markers = "B ";
        const int free = columns_ - static_cast<int>(line.size());
        int before = 0;
        if (justification_ == Justification::center) before = free / 2;
        if (justification_ == Justification::right) before = free;
        out_ += markers + "|" + std::string(static_cast<std::size_t>(before), ' ') + line +
                std::string(static_cast<std::size_t>(free - before), ' ') + "|\n";
        pending_.clear();
    }

    void cut() {
        if (!pending_.empty()) feed();
        open_frame();
        close_frame();
        const std::string label = " cut ";
        const int dashes = columns_ + 2 - static_cast<int>(label.size());
        out_ += "  " + std::string(static_cast<std::size_t>(dashes / 2), '~') + label +
                std::string(static_cast<std::size_t>(dashes - dashes / 2), '~') + "\n";
    }

    std::string finish() {
        if (!pending_.empty()) feed();
        if (frame_open_ || !framed_once_) {
            open_frame();
            close_frame();
        }
        out_ += "D double size, B emphasised\n";
        return std::move(out_);
    }

private:
    int pending_width() const {
        int width = 0;
        for (const PrintedChar& printed : pending_) width += printed.width;
        return width;
    }

    std::string border() const {
        return "  +" + std::string(static_cast<std::size_t>(columns_), '-') + "+\n";
    }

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

    int columns_;
    std::string out_;
    std::vector<PrintedChar> pending_;
    Justification justification_ = Justification::left;
    int width_ = 1;
    int height_ = 1;
    bool emphasised_ = false;
    bool frame_open_ = false;
    bool framed_once_ = false;
};

struct PreviewFailure : std::runtime_error {
    PreviewFailure(int exit_status, const std::string& message)
        : std::runtime_error(message), status(exit_status) {}
    int status;
};

[[noreturn]] void fail(int status, const std::string& message) {
    throw PreviewFailure(status, message);
}

enum class PreviewFormat { svg, pdf, text };

struct PreviewRequest {
    std::filesystem::path receipt;
    std::filesystem::path output;
    PreviewFormat format = PreviewFormat::text;
    int dots_per_inch = DEFAULT_DPI;
    double page_width_mm = A4_WIDTH_MM;
};

template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

PreviewRequest parse_arguments(const std::vector<std::string>& arguments) {
    PreviewRequest request;
    std::vector<std::string> positional;
    bool page_options = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--dpi" || argument == "--page-width-mm") {
            if (i + 1 == arguments.size())
                fail(2, argument + " needs a value; " + std::string(USAGE));
            const std::string& value = arguments[++i];
            page_options = true;
            if (argument == "--dpi") {
                const auto dpi = whole_number<int>(value);
                if (!dpi || *dpi < 1 || *dpi > MAX_DPI) {
                    fail(2, "--dpi must be a whole number from 1 to " + std::to_string(MAX_DPI));
                }
                request.dots_per_inch = *dpi;
            } else {
                const auto width = whole_number<double>(value);
                if (!width || !(*width > 0) || *width > MAX_PAGE_WIDTH_MM) {
                    fail(2, "--page-width-mm must be a number above 0 and at most 2000");
                }
                request.page_width_mm = *width;
            }
        } else if (argument.starts_with("--")) {
            fail(2, "unknown option " + argument + "; " + std::string(USAGE));
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) fail(2, std::string(USAGE));
    request.receipt = positional[0];
    request.output = positional[1];

    std::string extension = request.output.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), text::lower_ascii);
    if (extension == ".svg") {
        request.format = PreviewFormat::svg;
    } else if (extension == ".pdf") {
        request.format = PreviewFormat::pdf;
    } else if (extension != ".txt") {
        fail(2, "the output file must end in .svg, .pdf or .txt");
    }
    if (request.format != PreviewFormat::svg && page_options) {
        fail(2, "--dpi and --page-width-mm apply only to .svg output");
    }
    return request;
}

std::string read_receipt_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(2, "cannot read " + path.string() + ": " + std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) fail(2, "cannot read " + path.string());
    return bytes;
}

void write_output_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail(1, "cannot write " + path.string() + ": " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) fail(1, "cannot write " + path.string());
}

std::string one_line(std::string message) {
    std::replace_if(
        message.begin(), message.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return message;
}

}  // namespace

std::string a4_invoice_svg(const json::Value& receipt, const SvgPage& page) {
    SvgDeviceContextFactory factory(page);
    return a4_document(receipt, factory);
}

std::string a4_invoice_pdf(const json::Value& receipt) {
    PdfDeviceContextFactory factory;
    return a4_document(receipt, factory);
}

std::string escpos_text(std::string_view stream, int columns) {
    ThermalPrinterText printer(columns);
    // The byte after a command, or 0 past the end of the stream.
    const auto argument = [&](std::size_t at) {
        return at < stream.size() ? static_cast<unsigned char>(stream[at]) : 0;
    };
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const char byte = stream[i];
        if (byte == ESC) {
            const unsigned char command = argument(i + 1);
            if (command == '@') {
                printer.reset();
                i += 1;
            } else if (command == 'a') {
                printer.justify(argument(i + 2));
                i += 2;
            } else if (command == 'E') {
                printer.emphasis(argument(i + 2));
                i += 2;
            } else {
                i += 1;  // unknown: skip the command byte
            }
        } else if (byte == GS) {
            const unsigned char command = argument(i + 1);
            if (command == '!') {
                printer.character_size(argument(i + 2));
                i += 2;
            } else if (command == 'V') {
                const unsigned char mode = argument(i + 2);
                i += (mode == 65 || mode == 66) ? 3 : 2;  // function B carries a feed amount
                printer.cut();
            } else {
                i += 1;
            }
        } else if (byte == LINE_FEED) {
            printer.feed();
        } else if (byte >= 0x20 && byte < 0x7F) {
            printer.print(byte);
        } else if (static_cast<unsigned char>(byte) >= 0x80) {
            printer.print('?');  // the printer's code page would show something here
        }
    }
    return printer.finish();
}

std::string escpos_receipt_text(const json::Value& receipt) {
    const std::string stream = escpos_receipt(receipt);
    return escpos_text(
        stream,
        static_cast<int>(escpos_line_width(receipt::paper_width(receipt::as_receipt(receipt)))));
}

int run_preview(const std::vector<std::string>& arguments, std::ostream& errors) {
    try {
        const PreviewRequest request = parse_arguments(arguments);
        const std::string source = read_receipt_file(request.receipt);
        json::Value receipt;
        try {
            receipt = json::parse(source);
        } catch (const json::ParseError& failure) {
            fail(2, request.receipt.string() + ": invalid JSON: " + failure.what());
        }
        std::string preview;
        try {
            switch (request.format) {
                case PreviewFormat::svg:
                    preview = a4_invoice_svg(receipt, svg_page(request.page_width_mm, A4_HEIGHT_MM,
                                                               request.dots_per_inch));
                    break;
                case PreviewFormat::pdf:
                    preview = a4_invoice_pdf(receipt);
                    break;
                case PreviewFormat::text:
                    preview = escpos_receipt_text(receipt);
                    break;
            }
        } catch (const std::exception& failure) {
            fail(2, request.receipt.string() + ": cannot render the receipt: " + failure.what());
        }
        write_output_file(request.output, preview);
        return 0;
    } catch (const PreviewFailure& failure) {
        errors << "quillbarrow-preview: " << one_line(failure.what()) << '\n';
        return failure.status;
    }
}

}  // namespace quillbarrow::printing
