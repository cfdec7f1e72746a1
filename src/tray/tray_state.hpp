#pragma once

// What the notification-area icon shows: one of a few looks, and a tooltip that says why, made
// from the connector's own answers to GET /diagnostics, /printers and /jobs, or from the fact
// that it doesn't run. Written once for every platform; only the launcher on Windows shows it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace quillbarrow::tray {

enum class TrayLook {
    paired,      // running and paired, nothing wrong that it can see
    not_paired,  // running, not paired with the service yet
    attention,   // running, but the main printer isn't ready, the last print failed, ...
    starting,    // started and not answering yet
    stopped,     // not running
};

struct TrayState {
    TrayLook look = TrayLook::stopped;
    std::string tooltip;  // lines separated by "\n", the product's name first; UTF-8
};

// How many polling cycles in a row must fail before the service counts as not answering (a
// single failed cycle is often a moment's network trouble).
inline constexpr std::uint64_t SERVICE_FAILED_CYCLES = 3;

// The icon's state for a running connector, from the JSON answers of GET /diagnostics,
// /printers and /jobs. Attention, in this order, for: the main printer paused, not accepting,
// offline or in error; the newest print failed or stuck; paired without a main printer among
// the listed ones; paired while SERVICE_FAILED_CYCLES cycles or more failed in a row. Else
// not_paired or paired. An answer that lacks a field counts as that field's absence. Texts
// from outside (printer names, messages) are cut to a bounded length.
TrayState running_state(const json::Value& diagnostics, const json::Value& printers,
                        const json::Value& jobs);

// A connector that was started and doesn't answer yet.
TrayState starting_state();

// A connector that isn't running: `reason` says why when known ("" for a stop on request).
TrayState stopped_state(std::string_view reason);

// The reason of the last line of a log's tail when that line is a failed start ("start-failed
// Cannot listen on ..."), as the connector writes it; none otherwise.
std::optional<std::string> last_start_failure(std::string_view log_tail);

// `text` cut to at most `count` code points, an ellipsis marking a cut: for the tooltip and the
// notifications, whose room Windows counts in characters.
std::string cut_to_characters(std::string_view text, std::size_t count);

}  // namespace quillbarrow::tray
