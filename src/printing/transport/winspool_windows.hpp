#pragma once

// The spooler's library (winspool.drv), bound at run time so that a system without it can be
// told so at start-up instead of failing to load the program at all, and the failure text of
// the Windows calls that printing makes. Only the Windows units include this.

#include <windows.h>
#include <winspool.h>

#include <string_view>

namespace quillbarrow::printing {

struct Winspool {
    decltype(&::EnumPrintersW) enum_printers;
    decltype(&::OpenPrinterW) open_printer;
    decltype(&::StartDocPrinterW) start_doc_printer;
    decltype(&::StartPagePrinter) start_page_printer;
    decltype(&::WritePrinter) write_printer;
    decltype(&::EndPagePrinter) end_page_printer;
    decltype(&::EndDocPrinter) end_doc_printer;
    decltype(&::ClosePrinter) close_printer;
    decltype(&::DocumentPropertiesW) document_properties;
    decltype(&::GetPrinterW) get_printer;
    decltype(&::EnumJobsW) enum_jobs;
};

// Bound once, on first use; throws with the system's reason when the library or one of its
// entry points is missing (a failed binding is tried again on the next use).
const Winspool& winspool();

}  // namespace quillbarrow::printing
