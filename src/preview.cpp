// quillbarrow-preview: draws a receipt payload without a printer, as the A4 invoice (SVG or
// PDF) or as its ESC/POS receipt (text, or SVG with --thermal).
//
//   quillbarrow-preview RECEIPT.json OUT.svg [--dpi N] [--page-width-mm W] [--page-height-mm H]
//                                                                            the A4 invoice
//   quillbarrow-preview RECEIPT.json OUT.pdf                                  the same as PDF
//   quillbarrow-preview RECEIPT.json OUT.svg --thermal [--text ascii|raster]  the ESC/POS receipt
//   quillbarrow-preview RECEIPT.json OUT.txt [--text ascii|raster]            the same as text
//
// Exit status: 0 when written, 2 for bad arguments or a receipt that can't be read or rendered,
// 1 when the output can't be written. Failures write one line to standard error.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/receipt_preview.hpp"
#include "printing/documents/thermal_preview.hpp"
#include "text/ascii.hpp"

namespace quillbarrow::printing {
namespace {

constexpr double A4_WIDTH_MM = 210.0;
constexpr double A4_HEIGHT_MM = 297.0;
constexpr int DEFAULT_DPI = 96;
constexpr int MAX_DPI = 4800;
constexpr double MAX_PAGE_MM = 2000.0;

constexpr std::string_view USAGE =
    "usage: quillbarrow-preview RECEIPT.json OUT.svg [--dpi N] [--page-width-mm W] "
    "[--page-height-mm H] | "
    "quillbarrow-preview RECEIPT.json OUT.pdf | "
    "quillbarrow-preview RECEIPT.json OUT.svg --thermal [--text ascii|raster] | "
    "quillbarrow-preview RECEIPT.json OUT.txt [--text ascii|raster]";

struct PreviewFailure : std::runtime_error {
    PreviewFailure(int exit_status, const std::string& message)
        : std::runtime_error(message), status(exit_status) {}
    int status;
};

[[noreturn]] void fail(int status, const std::string& message) {
    throw PreviewFailure(status, message);
}

struct PreviewRequest {
    std::filesystem::path receipt;
    std::filesystem::path output;
    bool svg = false;
    bool pdf = false;      // the A4 invoice as CUPS systems print it
    bool thermal = false;  // the ESC/POS receipt rather than the A4 invoice
    EscposOptions escpos;
    bool text_option = false;
    int dots_per_inch = DEFAULT_DPI;
    double page_width_mm = A4_WIDTH_MM;
    double page_height_mm = A4_HEIGHT_MM;
};

template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// The value that follows option `i`, which moves on to it.
const std::string& option_value(const std::vector<std::string>& arguments, std::size_t& i) {
    if (i + 1 == arguments.size()) {
        fail(2, arguments[i] + " needs a value; " + std::string(USAGE));
    }
    return arguments[++i];
}

void read_page_option(PreviewRequest& request, const std::string& option,
                      const std::string& value) {
    if (option == "--dpi") {
        const auto dpi = whole_number<int>(value);
        if (!dpi || *dpi < 1 || *dpi > MAX_DPI) {
            fail(2, "--dpi must be a whole number from 1 to " + std::to_string(MAX_DPI));
        }
        request.dots_per_inch = *dpi;
    } else {
        const auto size = whole_number<double>(value);
        if (!size || !(*size > 0) || *size > MAX_PAGE_MM) {
            fail(2, option + " must be a number above 0 and at most 2000");
        }
        (option == "--page-width-mm" ? request.page_width_mm : request.page_height_mm) = *size;
    }
}

// What the output file's name asks for, and the options checked against it.
void choose_output(PreviewRequest& request, bool page_options) {
    std::string extension = request.output.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), text::lower_ascii);
    if (extension == ".svg") {
        request.svg = true;
    } else if (extension == ".pdf") {
        request.pdf = true;
    } else if (extension != ".txt") {
        fail(2, "the output file must end in .svg, .pdf or .txt");
    }
    if (request.pdf && request.thermal) {
        fail(2, "--thermal applies only to .svg output; .pdf is the A4 invoice");
    }
    if (!request.svg && !request.pdf) request.thermal = true;
    if (page_options && (request.thermal || request.pdf)) {
        fail(2,
             "--dpi, --page-width-mm and --page-height-mm apply only to .svg output of the A4 "
             "invoice");
    }
    if (request.text_option && !request.thermal) {
        fail(2, "--text applies only to the thermal receipt (.txt, or .svg with --thermal)");
    }
}

PreviewRequest parse_arguments(const std::vector<std::string>& arguments) {
    PreviewRequest request;
    std::vector<std::string> positional;
    bool page_options = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--thermal") {
            request.thermal = true;
        } else if (argument == "--text") {
            const std::string& value = option_value(arguments, i);
            if (value == "raster") {
                request.escpos.text = TextMode::raster;
            } else if (value != "ascii") {
                fail(2, "--text must be ascii or raster");
            }
            request.text_option = true;
        } else if (argument == "--dpi" || argument == "--page-width-mm" ||
                   argument == "--page-height-mm") {
            read_page_option(request, argument, option_value(arguments, i));
            page_options = true;
        } else if (argument.starts_with("--")) {
            fail(2, "unknown option " + argument + "; " + std::string(USAGE));
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) fail(2, std::string(USAGE));
    request.receipt = positional[0];
    request.output = positional[1];
    choose_output(request, page_options);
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
            if (request.pdf) {
                preview = a4_invoice_pdf(receipt);
            } else if (!request.thermal) {
                preview = a4_invoice_svg(
                    receipt,
                    svg_page(request.page_width_mm, request.page_height_mm, request.dots_per_inch));
            } else if (request.svg) {
                preview = escpos_receipt_svg(receipt, request.escpos);
            } else {
                preview = escpos_receipt_text(receipt, request.escpos);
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

}  // namespace
}  // namespace quillbarrow::printing

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return quillbarrow::printing::run_preview(arguments, std::cerr);
}
