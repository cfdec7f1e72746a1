#include "printing/transport/winspool_windows.hpp"

#include <stdexcept>
#include <string>

#include "platform/utf16_windows.hpp"
#include "platform/windows_error.hpp"

namespace quillbarrow::printing {
namespace {

template <typename Function>
void bind(HMODULE module, const char* name, Function& function) {
    const FARPROC address = ::GetProcAddress(module, name);
    if (address == nullptr) platform::throw_last_windows_error(name);
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

Winspool load_winspool() {
    // Kept loaded for the life of the process, like any linked library.
    const HMODULE module = ::LoadLibraryW(L"winspool.drv");
    if (module == nullptr) {
        const DWORD error = ::GetLastError();
        throw std::runtime_error(platform::system_message(error));
    }
    Winspool functions{};
    bind(module, "EnumPrintersW", functions.enum_printers);
    bind(module, "OpenPrinterW", functions.open_printer);
    bind(module, "StartDocPrinterW", functions.start_doc_printer);
    bind(module, "StartPagePrinter", functions.start_page_printer);
    bind(module, "WritePrinter", functions.write_printer);
    bind(module, "EndPagePrinter", functions.end_page_printer);
    bind(module, "EndDocPrinter", functions.end_doc_printer);
    bind(module, "ClosePrinter", functions.close_printer);
    bind(module, "DocumentPropertiesW", functions.document_properties);
    bind(module, "GetPrinterW", functions.get_printer);
    bind(module, "EnumJobsW", functions.enum_jobs);
    return functions;
}

}  // namespace

const Winspool& winspool() {
    static const Winspool functions = load_winspool();
    return functions;
}

}  // namespace quillbarrow::printing
