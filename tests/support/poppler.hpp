#pragma once

// Reading PDF documents back with poppler's command-line tools (Debian's poppler-utils).

#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::testing {

// What `tool` (pdfinfo, pdffonts, pdftotext ...) prints for the document; a failing run is
// a test failure. pdftotext lays the text out as it stands on the page.
std::string poppler(const std::string& tool, std::string_view pdf);

// The document's text, as pdftotext lays it out.
inline std::string pdf_text(std::string_view pdf) {
    return poppler("pdftotext", pdf);
}

// The text of one page (from 1), laid out the same way.
std::string pdf_page_text(std::string_view pdf, int page);

// A word on a page as pdftotext finds it, with its box in points from the page's top left
// corner, and its page (from 1). Right-to-left scripts come as one word per glyph (or
// ligature), which shows the order they stand in. XML escapes stay as pdftotext writes them
// ("&amp;").
struct PdfWord {
    std::string text;
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
    int page = 0;
};

// The words of the document's pages, in the order pdftotext reads them.
std::vector<PdfWord> pdf_words(std::string_view pdf);

}  // namespace quillbarrow::testing
