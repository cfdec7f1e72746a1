#pragma once

// The status page's form posts, which the endpoints they post to take beside the page's JSON.
//
// A page without scripts can only post application/x-www-form-urlencoded, and a form post is
// the one request a foreign page can send here without a preflight. So form bodies are taken
// only with the connector's own Origin: a foreign one is refused by the handler before the
// endpoint runs, and a form post with no Origin at all (browsers too old to send one) is
// refused by refused_form_post.

#include <exception>
#include <optional>
#include <utility>

#include "json/value.hpp"
#include "local_api/http.hpp"

namespace quillbarrow::local_api {

// A form's body as a browser sends it. `curl -d` labels JSON with the form type too, so a body
// that opens a JSON object counts as JSON whatever its label; a browser's form body never
// does, since it percent-encodes every brace.
bool is_form_post(const Request& request);

// The 403 for a form post that doesn't come from the connector's own pages; none when it does.
std::optional<Response> refused_form_post(const Request& request);

// The form's fields as an object of strings; the first of a repeated name counts. Throws
// bad_request for a body that isn't UTF-8 or not a form.
json::Object form_fields(const Request& request);

// The JSON body as an object; throws bad_request as read_json_body and body_object do.
json::Object json_fields(const Request& request);

// 303 See Other to `location`, the answer to a form post that did what it asked.
Response see_other(const char* location);

// The status of a failed form post's page: the routing table's failure status for the
// endpoints that take forms, which a JSON request's failure gets from the table itself.
inline constexpr int FORM_FAILURE_STATUS = 400;

// The answer of an endpoint that takes the page's JSON and the connector's own form:
// `action(body)` does what it asks and gives the JSON answer. JSON is the body's fields, and
// its failures leave, to be answered by the routing table. A form's body is
// `form_body(fields)`; when the action fails, the answer is `failed_page(fields, message)`, else
// a redirect to `location`.
template <typename Action, typename FormBody, typename FailedPage>
Response json_or_form(const Request& request, const char* location, Action&& action,
                      FormBody&& form_body, FailedPage&& failed_page) {
    if (!is_form_post(request)) return json_response(200, action(json_fields(request)));
    if (std::optional<Response> refused = refused_form_post(request)) return std::move(*refused);
    json::Object fields;
    try {
        fields = form_fields(request);
        action(form_body(fields));
    } catch (const std::exception& failure) {
        return failed_page(fields, failure.what());
    }
    return see_other(location);
}

}  // namespace quillbarrow::local_api
