#pragma once

// Reading PDF documents back with poppler's command-line tools (Debian's poppler-utils).

#include <string>
#include <string_view>

namespace quillbarrow::testing {

// What `tool` (pdfinfo, pdffonts, pdftotext ...) prints for the document; a failing run is
// a test failure. pdftotext lays the text out as it stands on the page.
std::string poppler(const std::string& tool, std::string_view pdf);

// The document's text, as pdftotext lays it out.
inline std::string pdf_text(std::string_view pdf) {
    return poppler("pdftotext", pdf);
}

}  // namespace quillbarrow::testing
