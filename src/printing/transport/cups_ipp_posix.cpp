/*
 * Asks the CUPS scheduler for its queues and for how single jobs stand, and turns the answers into
 * plain structures. Both public functions open a connection, build requests with new_request and
 * send them through exchange, which hands back a fully parsed message; small helpers then pick
 * attributes out by name and check each value's type before using it. Connections and messages sit
 * in owning pointers, so a throw at any step still closes and frees them. Failures travel as
 * std::runtime_error: ipp_queues lets them reach its caller, while ipp_job_progress turns them
 * into unknown entries.
 */
#include "printing/transport/cups_ipp.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "text/bounded.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// IPP's own bound for keywords: at most 255 octets. Text values are outside text, cut where
// they are read (text/bounded.hpp).
constexpr std::size_t MAX_KEYWORD_BYTES = 255;
// Bounds how many values of one attribute keywords() looks at, counting those it then drops.
constexpr int MAX_REASONS = 64;
// The most of an answer that is read: far beyond the states of thousands of queues.
constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024 * 1024;

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* message) const { ippDelete(message); }
};
using Message = std::unique_ptr<ipp_t, IppDelete>;

// libcups' password prompt reads the terminal; the connector has none to offer.
const char* no_password(const char*, http_t*, const char*, const char*, void*) {
    // Null tells libcups that no password is given, so a login that needs one fails instead of
    // waiting for input.
    return nullptr;
}

Connection connect_to_scheduler(std::chrono::milliseconds timeout) {
    // libcups keeps the server a thread saw first; forgetting it makes this thread look up
    // CUPS_SERVER and client.conf again, as a freshly started lp does.
    cupsSetServer(nullptr);
    cupsSetPasswordCB2(no_password, nullptr);
    // Copied, because cupsServer returns libcups' own storage and the name is needed again for the
    // error text.
    const std::string server = cupsServer();
    // The 1 asks for a blocking connection. The timeout here is in milliseconds and covers
    // connecting only.
    http_t* http = httpConnect2(server.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                static_cast<int>(timeout.count()), nullptr);
    if (http == nullptr) {
        // Saved before the message is built, since allocating strings could overwrite errno. Zero
        // means the system gave no reason, and libcups' last error is used instead.
        const int error = errno;
        throw std::runtime_error("Cannot reach the printing system at " + server + ": " +
                                 (error != 0 ? std::strerror(error) : cupsLastErrorString()));
    }
    Connection connection(http);
    // This call takes seconds, so 5000 ms becomes 5.0 and 250 ms becomes 0.25.
    httpSetTimeout(http, static_cast<double>(timeout.count()) / 1000.0, nullptr, nullptr);
    return connection;
}

// Builds what both operations share. ippNewRequest has already put the charset and language first,
// where IPP demands them, so callers may only add their own operation attributes after this
// returns.
Message new_request(ipp_op_t operation, const std::vector<const char*>& attributes) {
    Message request(ippNewRequest(operation));
    if (!request) throw std::runtime_error("Out of memory for an IPP request");
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.data());
    return request;
}

// An IPP message read from memory.
struct MemorySource {
    // Only a view: the bytes must stay alive and unchanged until the last read.
    std::string_view bytes;
    // Bytes handed out so far. It never passes bytes.size(), which keeps the subtraction in
    // read_memory from wrapping around.
    std::size_t read = 0;
};

// The callback through which ippReadIO gets its bytes. With 10 bytes left and 8 wanted it gives 8,
// then 2, then 0, which says that the input has ended.
ssize_t read_memory(void* context, ipp_uchar_t* buffer, std::size_t wanted) {
    auto& source = *static_cast<MemorySource*>(context);
    const std::size_t count = std::min(wanted, source.bytes.size() - source.read);
    std::memcpy(buffer, source.bytes.data() + source.read, count);
    source.read += count;
    return static_cast<ssize_t>(count);
}

// Sends the request and returns the answer, which may carry an error status; throws when no
// answer came. The answer's body is read whole first: libcups's own reader takes a long answer
// a few bytes per system call (a listing of 500 queues took some 9,000 reads).
Message exchange(http_t* http, const Message& request, const char* resource) {
    const http_status_t sent =
        cupsSendRequest(http, request.get(), resource, ippLength(request.get()));
    // HTTP_STATUS_CONTINUE from cupsSendRequest means the request went out, so the connection is
    // then updated until another status arrives. Any other result is already final.
    http_status_t status = sent == HTTP_STATUS_CONTINUE ? httpGetStatus(http) : sent;
    while (status == HTTP_STATUS_CONTINUE) status = httpUpdate(http);
    if (status != HTTP_STATUS_OK) {
        // Drops what is left of the answer. HTTP_STATUS_ERROR means the exchange itself broke
        // down, so libcups words the reason; other statuses get their HTTP phrase.
        httpFlush(http);
        throw std::runtime_error(
            std::string("The printing system did not answer: ") +
            (status == HTTP_STATUS_ERROR ? cupsLastErrorString() : httpStatus(status)));
    }
    std::string body;
    std::array<char, 65536> buffer{};
    // httpRead2 gives 0 at the end of the body and a negative number on failure. Both end the
    // loop, and a body cut short is left for the parser to judge.
    for (ssize_t got; (got = httpRead2(http, buffer.data(), buffer.size())) > 0;) {
        // Checked before appending, so body never grows past the limit; an answer of exactly 64
        // MiB still passes.
        if (body.size() + static_cast<std::size_t>(got) > MAX_ANSWER_BYTES) {
            httpFlush(http);
            throw std::runtime_error("The printing system's answer is too large");
        }
        body.append(buffer.data(), static_cast<std::size_t>(got));
    }
    Message answer(ippNew());
    if (!answer) throw std::runtime_error("Out of memory for an IPP answer");
    MemorySource source{body};
    ipp_state_t state = IPP_STATE_IDLE;
    // One call may stop at a state in between, so the reading goes on until the attributes are
    // complete (IPP_STATE_DATA) or the bytes make no sense.
    do {
        state = ippReadIO(&source, read_memory, 1, nullptr, answer.get());
    } while (state != IPP_STATE_DATA && state != IPP_STATE_ERROR);
    if (state == IPP_STATE_ERROR)
        throw std::runtime_error("The printing system's answer is not IPP");
    return answer;
}

// IPP numbers its success codes lowest, from 0 up, so one comparison also accepts answers that
// succeeded with some requested attributes ignored.
bool succeeded(ipp_t* answer) {
    return ippGetStatusCode(answer) <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Gives the first value of a text or name attribute. A value of another type, or none, gives "",
// which stands for no message.
std::string text_value(ipp_attribute_t* attribute) {
    const ipp_tag_t tag = ippGetValueTag(attribute);
    if (tag != IPP_TAG_TEXT && tag != IPP_TAG_TEXTLANG && tag != IPP_TAG_NAME &&
        tag != IPP_TAG_NAMELANG)
        return "";
    const char* value = ippGetString(attribute, 0, nullptr);
    if (value == nullptr) return "";
    // Repaired before it is cut, so the bound holds for the text that is kept.
    return text::bounded(text::decode_lossy(value));
}

std::vector<std::string> keywords(ipp_attribute_t* attribute) {
    std::vector<std::string> values;
    if (ippGetValueTag(attribute) != IPP_TAG_KEYWORD) return values;
    const int count = std::min(ippGetCount(attribute), MAX_REASONS);
    for (int i = 0; i < count; ++i) {
        const char* value = ippGetString(attribute, i, nullptr);
        if (value == nullptr) continue;
        const std::string_view keyword(value);
        // An overlong keyword is dropped, not cut, because a shortened one would be a different
        // keyword. Dropping "none" makes an empty list mean that there are no reasons.
        if (keyword.empty() || keyword.size() > MAX_KEYWORD_BYTES || keyword == "none") continue;
        if (!text::is_valid_utf8(keyword)) continue;
        values.emplace_back(keyword);
    }
    return values;
}

// The type is checked first because ippGetInteger answers 0 for an attribute of the wrong type,
// which would look like a real zero.
std::optional<int> integer_value(ipp_attribute_t* attribute) {
    const ipp_tag_t tag = ippGetValueTag(attribute);
    if ((tag != IPP_TAG_INTEGER && tag != IPP_TAG_ENUM) || ippGetCount(attribute) < 1)
        return std::nullopt;
    return ippGetInteger(attribute, 0);
}

CupsQueueState queue_state(int value) {
    switch (value) {
        case IPP_PSTATE_PROCESSING:
            return CupsQueueState::processing;
        case IPP_PSTATE_STOPPED:
            return CupsQueueState::stopped;
        // An unfamiliar number reads as idle, so it can't make a queue look stopped.
        default:
            return CupsQueueState::idle;
    }
}

// Reads one printer group's attributes into `queue`.
void read_queue_attribute(ipp_attribute_t* attribute, CupsQueue& queue) {
    const char* name_of = ippGetName(attribute);
    if (name_of == nullptr) return;
    const std::string_view name(name_of);
    if (name == "printer-name") {
        const ipp_tag_t tag = ippGetValueTag(attribute);
        const char* value = ippGetString(attribute, 0, nullptr);
        // A name that isn't UTF-8 is not repaired, as a changed name would no longer address the
        // queue. It stays empty, and ipp_queues then drops the queue.
        if ((tag == IPP_TAG_NAME || tag == IPP_TAG_NAMELANG) && value != nullptr &&
            text::is_valid_utf8(value))
            queue.name = value;
    } else if (name == "printer-state") {
        if (const auto value = integer_value(attribute)) queue.state = queue_state(*value);
    } else if (name == "printer-state-message") {
        queue.message = text_value(attribute);
    } else if (name == "printer-state-reasons") {
        queue.reasons = keywords(attribute);
    } else if (name == "printer-is-accepting-jobs") {
        if (ippGetValueTag(attribute) == IPP_TAG_BOOLEAN)
            queue.accepting = ippGetBoolean(attribute, 0) != 0;
    } else if (name == "queued-job-count") {
        // Only positive counts are taken over: -1 cast to std::size_t would become an enormous
        // number of jobs.
        if (const auto value = integer_value(attribute); value && *value > 0)
            queue.jobs_waiting = static_cast<std::size_t>(*value);
    }
}

// The queue name in a printer URI's path ("Café" in ipp://localhost/printers/Caf%C3%A9).
std::optional<std::string> queue_of_printer_uri(ipp_attribute_t* attribute) {
    const char* uri = ippGetString(attribute, 0, nullptr);
    if (uri == nullptr) return std::nullopt;
    std::array<char, 32> scheme{};
    std::array<char, 256> user{};
    std::array<char, 256> host{};
    std::array<char, 1024> resource{};
    int port = 0;
    // Percent-encoding is undone in every part. Statuses below HTTP_URI_STATUS_OK are failures,
    // such as a malformed URI or a part too long for its buffer.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme.data(), scheme.size(), user.data(),
                        user.size(), host.data(), host.size(), &port, resource.data(),
                        resource.size()) < HTTP_URI_STATUS_OK)
        return std::nullopt;
    const std::string_view path(resource.data());
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
    // "/printers/Front" gives "Front".
    return std::string(path.substr(path.rfind('/') + 1));
}

CupsJobState job_state(int value) {
    // The cast relies on CupsJobState using IPP's own numbers without gaps from pending to
    // completed. A number outside that range becomes pending, so it never ends a job.
    if (value >= static_cast<int>(CupsJobState::pending) &&
        value <= static_cast<int>(CupsJobState::completed))
        return static_cast<CupsJobState>(value);
    return CupsJobState::pending;
}

// Asks about one job. The empty result stands for unknown: it is given for an id without a job
// number, before anything is sent, for a refused request, and for an answer without a usable
// job-state. A failed exchange throws instead, which ends the caller's round.
JobProgress progress_of(http_t* http, const SystemJob& job) {
    const std::optional<std::int32_t> number = cups_job_number(job.system_job);
    if (!number) return {};
    Message request = new_request(IPP_OP_GET_JOB_ATTRIBUTES,
                                  {"job-state", "job-state-reasons", "job-printer-state-message",
                                   "job-printer-state-reasons", "job-printer-uri"});
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", *number);
    // This URI names no queue, so the number alone picks the job; whether it is the right queue's
    // job is checked against job-printer-uri below.
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    const Message answer = exchange(http, request, "/jobs/");
    // Tested ahead of succeeded(), because this error status is a definite answer and must not end
    // up as unknown.
    if (ippGetStatusCode(answer.get()) == IPP_STATUS_ERROR_NOT_FOUND) {
        return {JobProgress::Stage::forgotten, "The printing system no longer lists this job"};
    }
    if (!succeeded(answer.get())) return {};

    CupsJob found;
    // Records that job-state really came, since a default state in `found` looks the same as a
    // reported one.
    bool has_state = false;
    for (ipp_attribute_t* attribute = ippFirstAttribute(answer.get()); attribute != nullptr;
         attribute = ippNextAttribute(answer.get())) {
        if (ippGetGroupTag(attribute) != IPP_TAG_JOB || ippGetName(attribute) == nullptr) continue;
        const std::string_view name = ippGetName(attribute);
        if (name == "job-state") {
            if (const auto value = integer_value(attribute)) {
                found.state = job_state(*value);
                has_state = true;
            }
        } else if (name == "job-state-reasons") {
            found.reasons = keywords(attribute);
        } else if (name == "job-printer-state-message") {
            found.printer_message = text_value(attribute);
        } else if (name == "job-printer-state-reasons") {
            found.printer_reasons = keywords(attribute);
        } else if (name == "job-printer-uri") {
            // Job numbers start again on a new scheduler: this number may now be another's job.
            const std::optional<std::string> queue = queue_of_printer_uri(attribute);
            // For "Front-Desk-12" the queue must be "Front-Desk". A mismatch discards everything
            // read so far; a URI that can't be taken apart is no mismatch.
            if (queue && *queue != cups_job_queue(job.system_job)) {
                return {JobProgress::Stage::forgotten,
                        "The printing system no longer lists this job"};
            }
        }
    }
    if (!has_state) return {};
    return cups_job_progress(found);
}

}  // namespace

std::vector<CupsQueue> ipp_queues(std::chrono::milliseconds timeout) {
    const Connection http = connect_to_scheduler(timeout);
    Message request =
        new_request(IPP_OP_CUPS_GET_PRINTERS,
                    {"printer-name", "printer-state", "printer-state-message",
                     "printer-state-reasons", "printer-is-accepting-jobs", "queued-job-count"});
    const Message answer = exchange(http.get(), request, "/");
    // CUPS answers "not found" when it has no queues at all.
    if (ippGetStatusCode(answer.get()) == IPP_STATUS_ERROR_NOT_FOUND) return {};
    if (!succeeded(answer.get())) {
        throw std::runtime_error(std::string("The printing system refused to list its queues: ") +
                                 ippErrorString(ippGetStatusCode(answer.get())));
    }

    std::vector<CupsQueue> queues;
    CupsQueue queue;
    // Ends the current printer. A queue without a name is not added, so two separators in a row do
    // no harm, and the reset keeps one printer's reasons and counts out of the next.
    const auto finish = [&] {
        if (!queue.name.empty()) queues.push_back(std::move(queue));
        queue = CupsQueue{};
    };
    for (ipp_attribute_t* attribute = ippFirstAttribute(answer.get()); attribute != nullptr;
         attribute = ippNextAttribute(answer.get())) {
        // Each printer is a group of its own; a separator (no name) or another group ends it.
        if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || ippGetName(attribute) == nullptr) {
            finish();
            continue;
        }
        read_queue_attribute(attribute, queue);
    }
    // The last printer has no separator after it to end it. If it was already finished, the name
    // is empty and nothing is added.
    finish();
    return queues;
}

std::vector<JobProgress> ipp_job_progress(const std::vector<SystemJob>& jobs,
                                          std::chrono::milliseconds timeout) {
    // Sized at once, so that each entry shares its index with its job.
    std::vector<JobProgress> progress(jobs.size());
    if (jobs.empty()) return progress;
    // Declared outside the try block so the handler knows where the round stopped. With five jobs
    // and a failure on the third, it is 2: entries 0 and 1 keep their answers, and 2 to 4 become
    // unknown.
    std::size_t asked = 0;
    try {
        const Connection http = connect_to_scheduler(timeout);
        for (; asked < jobs.size(); ++asked) progress[asked] = progress_of(http.get(), jobs[asked]);
    } catch (const std::exception& failure) {
        // The jobs not asked about yet are unknown, saying why; the next round asks again.
        const std::string why = text::bounded(failure.what());
        for (; asked < jobs.size(); ++asked) progress[asked] = {JobProgress::Stage::unknown, why};
    }
    return progress;
}

}  // namespace quillbarrow::printing
