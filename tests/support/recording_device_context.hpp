#pragma once

// A device context that records every call as one line of text, checks that the calls keep
// the device context's rules (documents, pages, font selection), and fails on request.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "printing/drawing/device_context.hpp"

namespace quillbarrow::testing {

// One draw_text call with the font selected at the time, on the document's page `page` (from 1;
// 0 outside a page).
struct DrawnText {
    std::string text;
    printing::Rect box;
    unsigned format = 0;
    printing::FontAttributes font;
    int page = 0;
};

// One line_to call: a line from the current point.
struct DrawnLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int page = 0;
};

struct DeviceMetrics {
    int horizontal_resolution = 4760;
    int pixels_per_inch_x = 600;
    int pixels_per_inch_y = 600;
    // text_width gives every code point this advance, in thousandths of the font's height: at
    // 500, "Rs 1,299.00" in a 75-unit font is 11 × 37 = 412 units wide.
    int advance_per_mille = 500;
    int vertical_resolution = 7015;  // VERTRES: A4 at 600 dpi
};

// Calls that change the device are recorded as, for example:
//   create "Counter"                  device_caps HORZRES
//   create_font Arial -75 700         select_font Arial -75 700     restore_font
//   draw_text "TOTAL" 2938 2500 3790 2788 left    (center, right; "format=0x.." otherwise)
//   move_to 330 900    line_to 4430 900
//   start_document "Name"   start_page   end_page   end_document   abort_document
//   delete_font Arial -75 700         delete_context
// Measuring draws nothing, so text_width calls are kept apart, as
//   text_width "Rs 1,299.00" Arial -75 400
// and so is reading the page's height, which only page breaks need, as
//   device_caps VERTRES
// A failure rule whose prefix matches one of these ("text_width", "device_caps") makes it fail.
class RecordingDeviceContextFactory {
public:
    explicit RecordingDeviceContextFactory(DeviceMetrics metrics = {});
    ~RecordingDeviceContextFactory();
    RecordingDeviceContextFactory(const RecordingDeviceContextFactory&) = delete;
    RecordingDeviceContextFactory& operator=(const RecordingDeviceContextFactory&) = delete;

    // A recording context; its calls start with create "<printer>".
    std::unique_ptr<printing::DeviceContext> create(const std::string& printer);

    // The first call whose record starts with `call_prefix` (after this rule is set) is recorded
    // and then throws std::runtime_error(message). "create" makes creation fail.
    void fail_at(std::string call_prefix, std::string message);

    // From now on a context whose document has ended reports this system job ("": none, as
    // until set), as a printer's own device does.
    void set_system_job(std::string system_job);

    const std::vector<std::string>& calls() const;
    // Broken device-context rules, e.g. a font released while selected or drawing outside a
    // page. Empty when every call was in order.
    const std::vector<std::string>& faults() const;

    // The text_width calls, in order.
    const std::vector<std::string>& measurements() const;
    // The width text_width gives `text` in `font`.
    int width_of(std::string_view text, const printing::FontAttributes& font) const;

    // The draw_text calls, in order.
    const std::vector<DrawnText>& drawn() const;
    // The line_to calls, in order.
    const std::vector<DrawnLine>& lines() const;
    // The first draw_text of `text`; throws std::out_of_range when it was not drawn.
    const DrawnText& drawn(std::string_view text) const;
    // The number of recorded calls that start with `call_prefix`.
    int count(std::string_view call_prefix) const;
    // Fonts created and not yet released; contexts not yet deleted.
    int live_fonts() const;
    int live_contexts() const;

    struct State;

private:
    DeviceMetrics metrics_;
    std::unique_ptr<State> state_;
};

}  // namespace quillbarrow::testing
