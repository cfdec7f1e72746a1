#include "local_api/form_posts.hpp"

#include <boost/system/system_error.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_view.hpp>

#include <string_view>
#include <utility>

#include "error.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::local_api {
namespace {

constexpr std::string_view FORM_TYPE = "application/x-www-form-urlencoded";

}  // namespace

bool is_form_post(const Request& request) {
    const std::string_view type = request.header("Content-Type").value_or("");
    const std::string_view media_type = text::trim(type.substr(0, type.find(';')));
    return text::equal_ignoring_ascii_case(media_type, FORM_TYPE) &&
           !text::trim(request.body).starts_with('{');
}

std::optional<Response> refused_form_post(const Request& request) {
    const std::optional<std::string_view> origin = request.header("Origin");
    if (origin && is_own_origin(*origin, request.local_port)) return std::nullopt;
    return error_response(403, "Form posts are accepted only from the connector's own pages");
}

json::Object form_fields(const Request& request) {
    if (request.body_error) throw Error(ErrorKind::bad_request, *request.body_error);
    json::Object fields;
    try {
        const boost::urls::params_view params(request.body, boost::urls::encoding_opts(true));
        for (const boost::urls::param& param : params) {
            if (!text::is_valid_utf8(param.key) || !text::is_valid_utf8(param.value)) {
                throw Error(ErrorKind::bad_request, "Request body is not valid UTF-8");
            }
            if (!fields.contains(param.key)) fields.set(param.key, param.value);
        }
    } catch (const boost::system::system_error&) {
        throw Error(ErrorKind::bad_request, "Request body is not a valid form");
    }
    return fields;
}

json::Object json_fields(const Request& request) {
    json::Value body = read_json_body(request);
    body_object(body);
    return std::move(body.as_object());
}

Response see_other(const char* location) {
    Response back;
    back.status = 303;
    back.headers = {{"Location", location}, {"Cache-Control", "no-store"}, {"Content-Length", "0"}};
    return back;
}

}  // namespace quillbarrow::local_api
