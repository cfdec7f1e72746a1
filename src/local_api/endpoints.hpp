#pragma once

// The endpoints of the local API, one function each, named after its path. Which method and
// path reach each, where it runs, who may call it and how its failures are answered is the
// routing table's business (local_api/routes.cpp). An endpoint throws for a failure; it never
// picks a failure's status itself, except the settings endpoints for a form, which answer a
// page.

#include <string>

#include "json/value.hpp"
#include "local_api/http.hpp"
#include "monitor/job_journal.hpp"
#include "services.hpp"

namespace quillbarrow::local_api {

// health.cpp: proof of life; reads neither the configuration nor the printers.
Response health(const Request& request, Services& services);

// status.cpp: the selections and the printer list, and choosing or clearing a printer.
Response status(const Request& request, Services& services);
Response quick_status(const Request& request, Services& services);
Response select_printer(const Request& request, Services& services);
Response quick_select_printer(const Request& request, Services& services);
Response deselect_printer(const Request& request, Services& services);
Response quick_deselect_printer(const Request& request, Services& services);

// print.cpp: ESC/POS receipts printed straight from the page.
Response quick_print(const Request& request, Services& services);
Response test_print(const Request& request, Services& services);

// pairing.cpp: the ticket exchange for bridge credentials.
Response connect(const Request& request, Services& services);

// state_views.cpp: what the printers are doing, the latest prints, the connector's own state, and
// the status page (GET /).
Response printers(const Request& request, Services& services);
Response jobs(const Request& request, Services& services);
Response diagnostics(const Request& request, Services& services);
Response status_page(const Request& request, Services& services);

// settings.cpp: a printer's text mode, and a sample receipt in the shop's script. Each answers
// the status page's form posts itself, with a page.
Response printer_settings(const Request& request, Services& services);
Response printer_sample(const Request& request, Services& services);

// network_printers.cpp: adds, replaces or removes a network receipt printer, as JSON or from
// its page's form (which it answers itself, with a page), and that page.
Response network_printers(const Request& request, Services& services);
Response network_printers_page(const Request& request, Services& services);

// Helpers that more than one endpoint uses.

// Prints one of the connector's own receipts (quick, test, sample) through
// printing::print_receipt's path, in the printer's text mode as the configuration holds it now,
// and records it in the monitor's journal under `source`. Returns the system's job and the
// print's warning; throws with the failure's message.
printing::Submission print_local_receipt(Services& services, monitor::JobSource source,
                                         const json::Value& receipt, const std::string& printer);

// The printer a request body's "printer_name" names, as /select-printer reads it: a string
// trimmed, a number as its digits. Throws a bad_request Error "Printer not found" unless
// discovery lists it.
std::string discovered_printer(Services& services, const json::Object& body);

}  // namespace quillbarrow::local_api
