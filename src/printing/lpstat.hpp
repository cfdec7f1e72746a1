#pragma once

// Reading the printer list out of `lpstat -p` output.

#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

// The printer names in `lpstat -p` standard output, in output order: the second field of every
// line whose first field is exactly "printer". Lines end at any Unicode line break and fields
// are separated by runs of Unicode white space. A line that begins with white space continues
// the one before (a printer's state message or description) and names no printer, whatever it
// says. A line that isn't valid UTF-8 is skipped alone; the other lines still count.
std::vector<std::string> lpstat_printer_names(std::string_view standard_output);

}  // namespace quillbarrow::printing
