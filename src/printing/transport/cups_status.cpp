/*
 * Turns what CUPS reports about queues and jobs into conditions, stages and short English
 * messages. A printer's reasons are split by parse_state_reason into keyword and severity; the
 * keyword is worded through a table, and both parts help cups_printer_state choose the condition.
 * Jobs follow a similar path in cups_job_progress, with a separate table for their own reasons and
 * the printer's words added behind. The job id helpers take apart ids made of a queue name, a dash
 * and a number. The functions keep no state between calls and work from their arguments and
 * constant tables.
 */
#include "printing/transport/cups_status.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "text/ascii.hpp"
#include "text/bounded.hpp"

namespace quillbarrow::printing {
namespace {

// One row of the table. Keywords are stored without a severity suffix, because parse_state_reason
// takes it off before the words are looked up.
struct KnownReason {
    std::string_view keyword;
    std::string_view words;
    // A suffix overrides this: "media-low" alone is a warning, while "media-low-error" is an
    // error.
    ReasonSeverity without_suffix;  // the severity when the keyword carries no suffix
};

using enum ReasonSeverity;

// The printer-state-reasons keywords of IPP and CUPS that printers and backends report.
constexpr std::array<KnownReason, 43> KNOWN_REASONS{{
    {"media-empty", "Out of paper", error},
    {"media-needed", "Paper needed", error},
    {"media-jam", "Paper jam", error},
    {"media-low", "Paper low", warning},
    {"door-open", "Door open", error},
    {"cover-open", "Cover open", error},
    {"interlock-open", "Interlock open", error},
    {"input-tray-missing", "Paper tray missing", error},
    {"output-tray-missing", "Output tray missing", error},
    {"output-area-full", "Output tray full", error},
    {"output-area-almost-full", "Output tray almost full", warning},
    {"toner-empty", "Out of toner", error},
    {"toner-low", "Toner low", warning},
    {"marker-supply-empty", "Out of ink or toner", error},
    {"marker-supply-low", "Ink or toner low", warning},
    {"marker-waste-full", "Waste container full", error},
    {"marker-waste-almost-full", "Waste container almost full", warning},
    {"developer-empty", "Out of developer", error},
    {"developer-low", "Developer low", warning},
    {"fuser-over-temp", "Fuser too hot", error},
    {"fuser-under-temp", "Fuser too cold", error},
    {"opc-life-over", "Drum worn out", error},
    {"opc-near-eol", "Drum nearly worn out", warning},
    {"offline", "Offline", report},
    {"shutdown", "Shut down", report},
    {"connecting-to-device", "Connecting to the printer", report},
    {"timed-out", "Not responding", report},
    {"paused", "Paused", report},
    {"moving-to-paused", "Pausing", report},
    {"stopping", "Stopping", report},
    {"stopped-partly", "Partly stopped", report},
    {"deactivated", "Deactivated", report},
    {"hold-new-jobs", "Holding new jobs", report},
    {"spool-area-full", "Spool area full", warning},
    {"other", "Printer fault", error},
    {"cups-waiting-for-job-completed", "Waiting for the printer to finish the job", report},
    {"cups-missing-filter", "A filter this printer needs is missing", report},
    {"cups-insecure-filter", "A filter is installed insecurely", report},
    {"cups-ipp-conformance-failure", "The printer does not follow IPP", report},
    {"cups-ipp-missing-cancel-job", "The printer can't cancel jobs", report},
    {"cups-ipp-missing-get-job-attributes", "The printer can't report its jobs", report},
    {"cups-ipp-missing-job-history", "The printer keeps no job history", report},
    {"cups-remote-pending", "Waiting for the remote printer", report},
}};

// The keywords that say the device can't be reached, whatever their severity.
constexpr std::array<std::string_view, 4> OFFLINE_REASONS{"offline", "connecting-to-device",
                                                          "timed-out", "shutdown"};

// CUPS's backends' messages for a device that can't be reached (socket, ipp, lpd, usb).
bool says_unreachable(std::string_view message) {
    // Compared with the start of the message and in exact case, so a message that goes on after
    // "Unable to locate printer" counts, while one that has these words further on does not.
    static constexpr std::array<std::string_view, 8> MESSAGES = {
        "The printer may not exist or is unavailable at this time.",
        "The printer is unreachable at this time.",
        "The printer is not responding.",
        "The printer is not connected.",
        "Unable to locate printer",
        "Unable to connect to printer",
        "Unable to contact printer",
        "Waiting for printer to become available.",
    };
    return std::any_of(MESSAGES.begin(), MESSAGES.end(),
                       [message](std::string_view known) { return message.starts_with(known); });
}

// Returns a pointer into the constant table, which stays valid, or null for an unknown keyword.
// The suffix must be gone already: "media-jam-error" is not found, "media-jam" is.
const KnownReason* known_reason(std::string_view keyword) {
    const auto found =
        std::find_if(KNOWN_REASONS.begin(), KNOWN_REASONS.end(),
                     [keyword](const KnownReason& r) { return r.keyword == keyword; });
    return found == KNOWN_REASONS.end() ? nullptr : &*found;
}

// "marker-foo" as "Marker foo".
std::string spelt_out(std::string_view keyword) {
    std::string words(keyword);
    std::replace(words.begin(), words.end(), '-', ' ');
    // The range check raises only an ASCII lower-case letter, whatever the locale; "3d-head" just
    // becomes "3d head".
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
    return words;
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    // Written as a sum because the sizes are unsigned: subtracting a longer part from a shorter
    // text would wrap around, while this ends the loop at once.
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (text::equal_ignoring_ascii_case(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

// Words for the job-state-reasons keywords that say something about how a job stands or ended;
// the others (job-queued, processing-to-stop-point, ...) only restate the state.
std::string_view job_reason_words(std::string_view reason) {
    struct JobReason {
        std::string_view keyword;
        std::string_view words;
    };
    static constexpr std::array<JobReason, 13> REASONS{{
        {"job-canceled-by-user", "Cancelled by its owner"},
        {"job-canceled-by-operator", "Cancelled by an operator"},
        {"job-canceled-at-device", "Cancelled at the printer"},
        {"aborted-by-system", "Aborted by the system"},
        {"document-format-error", "The document could not be converted for the printer"},
        {"document-unprintable-error", "The document could not be printed"},
        {"document-access-error", "The document could not be read"},
        {"unsupported-document-format", "The printer does not take this kind of document"},
        {"job-hold-until-specified", "Held until released"},
        {"cups-held-for-authentication", "Held until someone signs in"},
        {"printer-stopped", "The printer is stopped"},
        {"printer-stopped-partly", "The printer is partly stopped"},
        {"resources-are-not-ready", "Waiting for the printer's resources"},
    }};
    // Compared whole: unlike a printer's reasons, a job's own reasons have no severity suffix
    // taken off.
    for (const JobReason& known : REASONS) {
        if (known.keyword == reason) return known.words;
    }
    return {};
}

// The words of the job's own reasons, joined by ", "; "" when none says more than the state.
std::string job_words(const std::vector<std::string>& reasons) {
    std::string words;
    for (const std::string& reason : reasons) {
        const std::string_view said = job_reason_words(reason);
        // Skips reasons without words of their own and words already gathered, so a repeated
        // keyword is said once.
        if (said.empty() || contains_ignoring_ascii_case(words, said)) continue;
        if (!words.empty()) words += ", ";
        words += said;
    }
    return words;
}

// `lead`, then ": " and `detail` when there is one.
std::string with_detail(std::string lead, const std::string& detail) {
    // "Paper jam" with "Tray 2" gives "Paper jam: Tray 2"; when either is empty, the other stands
    // alone without a colon.
    if (detail.empty()) return lead;
    if (lead.empty()) return detail;
    return lead + ": " + detail;
}

}  // namespace

// The returned keyword is a view into `reason`, so the string passed in must outlive the result.
StateReason parse_state_reason(std::string_view reason) {
    static constexpr std::array<std::pair<std::string_view, ReasonSeverity>, 3> SUFFIXES{{
        {"-report", report},
        {"-warning", warning},
        {"-error", error},
    }};
    for (const auto& [suffix, severity] : SUFFIXES) {
        // "toner-low-report" has 16 characters and its suffix 7, which leaves the 9 of
        // "toner-low". The strict size comparison keeps a reason that is nothing but a suffix
        // whole, so the keyword doesn't come out empty.
        if (reason.size() > suffix.size() && reason.ends_with(suffix)) {
            return {reason.substr(0, reason.size() - suffix.size()), severity};
        }
    }
    // Without a suffix the table decides. An unknown keyword counts as a report, which is not
    // enough to put a queue in the error condition.
    const KnownReason* known = known_reason(reason);
    return {reason, known ? known->without_suffix : report};
}

std::string reason_words(std::string_view reason) {
    const StateReason parsed = parse_state_reason(reason);
    // Tested after the suffix is gone, so "none-report" is as silent as "none".
    if (parsed.keyword == "none" || parsed.keyword.empty()) return "";
    if (const KnownReason* known = known_reason(parsed.keyword)) return std::string(known->words);
    return spelt_out(parsed.keyword);
}

namespace {

// The reasons' words joined by ", ", each once, without those that `message` already says.
std::string unsaid_words(const std::vector<std::string>& reasons, std::string_view message) {
    std::string words;
    std::set<std::string, std::less<>> said;
    for (const std::string& reason : reasons) {
        std::string word = reason_words(reason);
        // Keywords that differ only in severity share their words: "media-low-report" and
        // "media-low-warning" give "Paper low" once. A message "Paper jam in tray 2" silences
        // "Paper jam". Earlier words are compared whole, so "Toner low" is still added after "Ink
        // or toner low".
        if (word.empty() || said.contains(word) || contains_ignoring_ascii_case(message, word))
            continue;
        if (!words.empty()) words += ", ";
        words += word;
        // Moved from last, as the word is still needed for the line above.
        said.insert(std::move(word));
    }
    return words;
}

// What a job's printer said about it: its message, then its reasons' words in brackets, after
// `lead` ("Aborted by the system: The printer caught fire (Out of paper)").
std::string job_message(std::string lead, const CupsJob& job) {
    // Only the printer's message is searched for repeats; the words in `lead` are not.
    const std::string words = unsaid_words(job.printer_reasons, job.printer_message);
    if (!job.printer_message.empty()) {
        lead += lead.empty() ? job.printer_message : ": " + job.printer_message;
    }
    // Brackets are used only when something stands before them. With no lead and no message the
    // result is just "Out of paper", and with no words either it is empty.
    if (!words.empty()) lead += lead.empty() ? words : " (" + words + ")";
    // Cut after everything is joined, so the limit holds for the whole message.
    return text::bounded(lead);
}

}  // namespace

// The reasons' words lead and the message follows: "media-jam-error" with "Tray 2" gives "Paper
// jam: Tray 2". If the message already says it all, it stands alone.
std::string state_message(const std::vector<std::string>& reasons, std::string_view message) {
    return text::bounded(with_detail(unsaid_words(reasons, message), std::string(message)));
}

PrinterState cups_printer_state(const CupsQueue& queue) {
    PrinterState state{queue.name, PrinterCondition::ready,
                       state_message(queue.reasons, queue.message), queue.jobs_waiting,
                       queue.reasons};
    // Tests see parsed reasons, so "offline-report" is recognised by its keyword "offline".
    const auto has_reason = [&queue](const auto& test) {
        return std::any_of(
            queue.reasons.begin(), queue.reasons.end(),
            [&test](const std::string& reason) { return test(parse_state_reason(reason)); });
    };
    const auto offline = [](const StateReason& reason) {
        return std::find(OFFLINE_REASONS.begin(), OFFLINE_REASONS.end(), reason.keyword) !=
               OFFLINE_REASONS.end();
    };
    // The first match wins, so the order is the rule. A stopped queue is paused even if its device
    // is also offline, "offline-error" gives offline and not error, and a queue that is processing
    // but out of paper shows the error. A queue that meets no test stays ready.
    if (queue.state == CupsQueueState::stopped) {
        state.condition = PrinterCondition::paused;
    } else if (!queue.accepting) {
        state.condition = PrinterCondition::not_accepting;
    } else if (has_reason(offline) || says_unreachable(queue.message)) {
        state.condition = PrinterCondition::offline;
    } else if (has_reason([](const StateReason& r) { return r.severity == error; })) {
        state.condition = PrinterCondition::error;
    } else if (queue.state == CupsQueueState::processing) {
        state.condition = PrinterCondition::printing;
    }
    return state;
}

std::vector<PrinterState> cups_printer_states(const std::vector<CupsQueue>& queues) {
    std::vector<PrinterState> states;
    // Holds views of the names in `queues`, which stays unchanged meanwhile. The first queue of a
    // name is kept, later ones are skipped, and the order is preserved.
    std::set<std::string_view> named;
    for (const CupsQueue& queue : queues) {
        if (!named.insert(queue.name).second) continue;
        states.push_back(cups_printer_state(queue));
    }
    return states;
}

JobProgress cups_job_progress(const CupsJob& job) {
    const std::string own = job_words(job.reasons);
    // The job's own reasons replace the general words and are not added to them: an aborted job
    // with "document-format-error" says that the document could not be converted, without "Aborted
    // by the system".
    const auto own_or = [&own](std::string_view otherwise) {
        return own.empty() ? std::string(otherwise) : own;
    };
    switch (job.state) {
        case CupsJobState::completed:
            // A printed job carries no message, even if reasons came with it.
            return {JobProgress::Stage::printed, {}};
        case CupsJobState::canceled:
            // The printer's message and reasons are left out here; the other unfinished or failed
            // states add them through job_message.
            return {JobProgress::Stage::cancelled, own_or("Cancelled in the printer's queue")};
        case CupsJobState::aborted:
            return {JobProgress::Stage::failed, job_message(own_or("Aborted by the system"), job)};
        case CupsJobState::held:
            return {JobProgress::Stage::waiting, job_message(own_or("Held in the queue"), job)};
        case CupsJobState::stopped:
            return {JobProgress::Stage::waiting, job_message(own_or("Stopped"), job)};
        // Named instead of covered by a default, so that a compiler can point out a state added to
        // the enum but not handled here.
        case CupsJobState::pending:
        case CupsJobState::processing:
            break;
    }
    // There is no general wording here: without reasons of its own, the job shows what the printer
    // says, or an empty message when that says nothing either.
    return {JobProgress::Stage::waiting, job_message(own, job)};
}

std::optional<std::int32_t> cups_job_number(std::string_view job_id) {
    const std::size_t dash = job_id.rfind('-');
    // The last dash counts, as queue names may contain dashes: "Front-Desk-12" gives 12. A dash in
    // first place leaves no queue name, so "-12" is refused.
    if (dash == std::string_view::npos || dash == 0) return std::nullopt;
    const std::string_view digits = job_id.substr(dash + 1);
    // std::from_chars stops at the first character that isn't a digit, so without this check
    // "Front-12abc" would pass as job 12.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int32_t number = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Numbers above 2147483647 fail as out of range instead of wrapping, and 0 is refused because
    // IPP's job numbers start at 1.
    if (parsed.ec != std::errc() || number <= 0) return std::nullopt;
    return number;
}

std::string_view cups_job_queue(std::string_view job_id) {
    // A valid number proves that there is a dash after at least one character, so the rfind below
    // needs no check. The result is a view into `job_id`, and empty for an id that isn't valid.
    if (!cups_job_number(job_id)) return {};
    return job_id.substr(0, job_id.rfind('-'));
}

}  // namespace quillbarrow::printing
