// The parsers of `lpstat` and `lp` output on raw bytes.
//
// Every name it returns is a non-empty piece of the output, valid UTF-8, free of white space
// and line breaks. Rewrites with a known effect are checked too: writing every line break as LF
// changes nothing; an undecodable line put in front changes nothing (it spoils only itself);
// one more printer line at the end adds exactly that name; indenting every line (making each a
// continuation) leaves no name at all. Discovery's queue names are destinations that are also
// printers, each once; and whatever a queue's state message holds, set between two queues'
// lines as lpstat prints it, discovery finds exactly those two queues.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "printing/transport/lpstat.hpp"
#include "text/utf8.hpp"

namespace text = quillbarrow::text;
using quillbarrow::printing::lpstat_printer_names;

namespace {

[[noreturn]] void fail(const char* what, std::string_view name = {}) {
    std::fprintf(stderr, "lpstat fuzz invariant broken: %s\n", what);
    if (!name.empty()) {
        std::fprintf(stderr, "  name: \"%.*s\"\n", static_cast<int>(name.size()), name.data());
    }
    std::abort();
}

// The line breaks that end a line of output (those of Unicode's line-splitting rules).
bool is_line_break(char32_t c) {
    return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\x1c' || c == U'\x1d' ||
           c == U'\x1e' || c == U'\x85' || c == U'\u2028' || c == U'\u2029';
}

void check_names(std::string_view output, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.empty()) fail("empty printer name");
        if (!text::is_valid_utf8(name)) fail("printer name is not UTF-8", name);
        text::for_each_code_point(name, [&](char32_t c) {
            if (text::is_space(c) || is_line_break(c)) fail("white space in a printer name", name);
        });
        if (output.find(name) == std::string_view::npos) fail("name not in the output", name);
    }
}

}  // namespace

// The destinations, discovery's queue names, and the request id.
void check_other_readers(std::string_view output, const std::vector<std::string>& names) {
    const std::vector<std::string> destinations =
        quillbarrow::printing::lpstat_destination_names(output);
    check_names(output, destinations);
    const std::vector<std::string> queues =
        quillbarrow::printing::lpstat_queue_names(output, output);
    const std::set<std::string> printers(names.begin(), names.end());
    const std::set<std::string> listed(destinations.begin(), destinations.end());
    if (std::set<std::string>(queues.begin(), queues.end()).size() != queues.size())
        fail("discovery names a queue twice");
    for (const std::string& queue : queues) {
        if (!printers.contains(queue))
            fail("discovery names a destination that is no printer", queue);
        if (!listed.contains(queue))
            fail("discovery names a printer that is no destination", queue);
    }
    const std::string request = quillbarrow::printing::lp_request_id(output);
    if (!request.empty() && output.find(request) == std::string_view::npos)
        fail("request id not in the output", request);
}

// The input as the state message of a stopped queue, as lpstat -p prints it: indented after the
// queue's line, its own line breaks left as they are.
void check_state_message(std::string_view message) {
    const std::string printers = "printer Alpha disabled since Mon 01 Jan 2026 -\n\t" +
                                 std::string(message) +
                                 "\nprinter Beta is idle.  enabled since Mon 01 Jan 2026\n";
    const std::vector<std::string> queues =
        quillbarrow::printing::lpstat_queue_names(printers, "Alpha\nBeta\n");
    if (queues != std::vector<std::string>{"Alpha", "Beta"})
        fail("a state message changed the queues that discovery finds");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> names = lpstat_printer_names(output);
    check_names(output, names);
    check_other_readers(output, names);
    check_state_message(output);

    // One more printer line adds one more name, after the others, whatever came before.
    std::vector<std::string> extended_expected = names;
    extended_expected.emplace_back("Probe_Printer");
    const std::string extended =
        std::string(output) + "\nprinter Probe_Printer is idle.  enabled since Mon 01 Jan\n";
    if (lpstat_printer_names(extended) != extended_expected) {
        fail("a printer line added at the end is not read as the last name");
    }
    // A Latin-1 state message in front is skipped without touching the lines after it.
    if (lpstat_printer_names("printer Caf\xe9 is idle.\n" + std::string(output)) != names) {
        fail("an undecodable first line changes the other lines' names");
    }

    if (!text::is_valid_utf8(output)) return 0;

    // Any line break may stand for any other; every line indented is a continuation.
    std::string unified;
    std::string indented = "\t";
    std::size_t pos = 0;
    while (pos < output.size()) {
        const std::size_t start = pos;
        const char32_t c = text::next_code_point(output, pos);
        const std::string_view bytes = output.substr(start, pos - start);
        unified.append(is_line_break(c) ? std::string_view("\n") : bytes);
        indented.append(bytes);
        if (is_line_break(c)) indented += '\t';
    }
    if (lpstat_printer_names(unified) != names)
        fail("the answer depends on the kind of line break");
    if (!lpstat_printer_names(indented).empty()) fail("an indented line named a printer");
    return 0;
}
