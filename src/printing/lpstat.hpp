#pragma once

// Reading the printer list out of `lpstat -p` output.

#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

// The printer names in `lpstat -p` standard output, in output order: the second field of every
// line whose first field is exactly "printer". Lines end at any Unicode line break and fields
// are separated by runs of Unicode white space. Output that isn't valid UTF-8 gives no names.
std::vector<std::string> lpstat_printer_names(std::string_view standard_output);

}  // namespace quillbarrow::printing
