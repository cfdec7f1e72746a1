// The routing table: every endpoint of the local API, what reaches it, where it runs, who may
// call it and the status of its failures. docs/api.md lists the same routes (a test holds them
// together), and the request fuzzer's dictionary is made from this list when it is built.
//
// Blocking::never is for endpoints that answer from memory alone: they run on the event loop.
// Callers::page_and_own admits the connector's own origin beside the page's: the connector's
// own pages (the status page, the network printers' page) and the endpoints their forms post
// to. Every failure of an endpoint with a failure status is answered with that status. The GET
// endpoints have none (`unanswered`): they answer 200, and a failure there closes the
// connection and is reported.

#include <optional>

#include "local_api/endpoints.hpp"
#include "local_api/http.hpp"

namespace quillbarrow::local_api {

Router default_router() {
    using enum Blocking;
    using enum Callers;
    constexpr std::optional<int> unanswered;  // no failure status
    Router router;
    // clang-format off
    //          method  path                       endpoint                blocking   callers       failures
    router.add({"GET",  "/health",                 health,                 never,     page,         unanswered});
    router.add({"GET",  "/status",                 status,                 may_block, page,         unanswered});
    router.add({"GET",  "/quick-status",           quick_status,           may_block, page,         unanswered});
    router.add({"POST", "/select-printer",         select_printer,         may_block, page,         400});
    router.add({"POST", "/quick-select-printer",   quick_select_printer,   may_block, page,         400});
    // Clearing reads no body and names no printer: only the configuration file can fail it,
    // which is the connector's fault rather than the page's.
    router.add({"POST", "/deselect-printer",       deselect_printer,       may_block, page,         500});
    router.add({"POST", "/quick-deselect-printer", quick_deselect_printer, may_block, page,         500});
    router.add({"POST", "/quick-print",            quick_print,            may_block, page,         400});
    router.add({"POST", "/test-print",             test_print,             may_block, page,         400});
    router.add({"POST", "/connect",                connect,                may_block, page,         400});
    router.add({"GET",  "/printers",               printers,               may_block, page,         unanswered});
    router.add({"GET",  "/jobs",                   jobs,                   never,     page,         unanswered});
    router.add({"GET",  "/diagnostics",            diagnostics,            may_block, page,         unanswered});
    router.add({"GET",  "/",                       status_page,            may_block, page_and_own, unanswered});
    router.add({"POST", "/printer-settings",       printer_settings,       may_block, page_and_own, 400});
    router.add({"POST", "/printer-sample",         printer_sample,         may_block, page_and_own, 400});
    router.add({"POST", "/network-printers",       network_printers,       may_block, page_and_own, 400});
    router.add({"GET",  "/network-printers",       network_printers_page,  may_block, page_and_own, unanswered});
    // clang-format on
    return router;
}

}  // namespace quillbarrow::local_api
