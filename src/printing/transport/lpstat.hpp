#pragma once

// Reading the output of the CUPS command-line clients: the printers of `lpstat -p`, the
// destinations of `lpstat -e`, and the request id that `lp` prints. The tools run in an English
// UTF-8 locale, so their words are CUPS's own.
//
// Lines end at any Unicode line break and fields are separated by runs of Unicode white
// space. A line that begins with white space continues the one before (a state message or a
// detail of the long listing). A line that isn't valid UTF-8 is skipped alone; the other lines
// still count.

#include <string>
#include <string_view>
#include <vector>

namespace quillbarrow::printing {

// The printer names in `lpstat -p` standard output, in output order: the second field of every
// line whose first field is exactly "printer". A continuation line names no printer, whatever
// it says.
std::vector<std::string> lpstat_printer_names(std::string_view standard_output);

// The destinations in `lpstat -e` standard output, in output order: the first field of every
// line that isn't a continuation. lpstat prints each name alone on its line, never a message.
std::vector<std::string> lpstat_destination_names(std::string_view standard_output);

// The printers that discovery reports: the destinations of `lpstat -e`, in its order and each
// once, that `lpstat -p` also lists as printers. `lpstat -p` prints a queue's state message
// after its line, and a message with a line break in it goes on unindented: "printer X is idle."
// there reads like a printer of its own. Only a name that `lpstat -e` lists, alone on its line,
// counts, so a message can neither add a printer nor list one twice; and `lpstat -p` keeps out
// what `lpstat -e` lists besides the system's queues (instances, printers found on the network).
std::vector<std::string> lpstat_queue_names(std::string_view printers_output,
                                            std::string_view destinations_output);

// The job id in lp's "request id is Receipt-12 (1 file(s))"; "" when lp printed none.
std::string lp_request_id(std::string_view standard_output);

}  // namespace quillbarrow::printing
