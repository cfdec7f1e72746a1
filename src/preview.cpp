// quillbarrow-preview: draws a receipt payload as the A4 invoice (SVG) or as the text of its
// ESC/POS receipt, without a printer.

#include <iostream>
#include <string>
#include <vector>

#include "printing/receipt_preview.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return quillbarrow::printing::run_preview(arguments, std::cerr);
}
