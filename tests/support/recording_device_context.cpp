#include "support/recording_device_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

#include "text/utf8.hpp"

namespace quillbarrow::testing {

using printing::DeviceCap;
using printing::Font;
using printing::FontAttributes;
using printing::Rect;

struct FailureRule {
    std::string call_prefix;
    std::string message;
};

struct RecordingDeviceContextFactory::State {
    std::vector<std::string> calls;
    std::vector<std::string> measurements;
    std::vector<std::string> faults;
    std::vector<DrawnText> texts;
    std::vector<DrawnLine> lines;
    std::vector<FailureRule> failures;
    std::string system_job;
    int live_fonts = 0;
    int live_contexts = 0;

    // Records the call, then throws when a failure rule matches it.
    void record(std::string call) { record_in(calls, std::move(call)); }
    void record_measurement(std::string call) { record_in(measurements, std::move(call)); }

    void record_in(std::vector<std::string>& list, std::string call) {
        list.push_back(call);
        for (auto rule = failures.begin(); rule != failures.end(); ++rule) {
            if (call.starts_with(rule->call_prefix)) {
                std::string message = std::move(rule->message);
                failures.erase(rule);
                throw std::runtime_error(message);
            }
        }
    }
};

namespace {

using State = RecordingDeviceContextFactory::State;

std::string font_text(const FontAttributes& attributes) {
    return attributes.face + " " + std::to_string(attributes.height) + " " +
           std::to_string(attributes.weight);
}

std::string format_text(unsigned format) {
    namespace tf = printing::text_format;
    const unsigned fixed = tf::single_line | tf::vertical_center | tf::no_prefix;
    const unsigned alignment = format & ~fixed;
    if ((format & fixed) == fixed) {
        if (alignment == tf::left) return "left";
        if (alignment == tf::center) return "center";
        if (alignment == tf::right) return "right";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "format=0x%x", format);
    return buffer;
}

// What a context's fonts need to know about it, kept alive by whichever goes last.
struct Selection {
    const Font* font = nullptr;
    bool context_alive = true;
};

class RecordingFont : public Font {
public:
    RecordingFont(const FontAttributes& attributes, State& state,
                  std::shared_ptr<Selection> selection)
        : Font(attributes), state_(state), selection_(std::move(selection)) {
        ++state_.live_fonts;
    }
    ~RecordingFont() override {
        --state_.live_fonts;
        if (selection_->context_alive && selection_->font == this) {
            state_.faults.push_back("font released while selected: " + font_text(attributes()));
        }
        state_.calls.push_back("delete_font " + font_text(attributes()));
    }
    bool belongs_to(const std::shared_ptr<Selection>& selection) const {
        return selection_ == selection;
    }

private:
    State& state_;
    std::shared_ptr<Selection> selection_;
};

int advance_width(std::string_view text, const FontAttributes& font, int advance_per_mille) {
    const long long width = static_cast<long long>(quillbarrow::text::length(text)) *
                            std::abs(font.height) * advance_per_mille / 1000;
    return static_cast<int>(width);
}

class RecordingDeviceContext : public printing::DeviceContext {
public:
    RecordingDeviceContext(const DeviceMetrics& metrics, State& state)
        : metrics_(metrics), state_(state) {
        ++state_.live_contexts;
    }
    ~RecordingDeviceContext() override {
        --state_.live_contexts;
        if (in_document_) state_.faults.push_back("context deleted with an open document");
        selection_->context_alive = false;
        state_.calls.push_back("delete_context");
    }

    int device_caps(DeviceCap cap) override {
        switch (cap) {
            case DeviceCap::horizontal_resolution:
                state_.record("device_caps HORZRES");
                return metrics_.horizontal_resolution;
            case DeviceCap::vertical_resolution:
                state_.record_measurement("device_caps VERTRES");
                return metrics_.vertical_resolution;
            case DeviceCap::pixels_per_inch_x:
                state_.record("device_caps LOGPIXELSX");
                return metrics_.pixels_per_inch_x;
            case DeviceCap::pixels_per_inch_y:
                state_.record("device_caps LOGPIXELSY");
                return metrics_.pixels_per_inch_y;
        }
        throw std::logic_error("unknown device capability");
    }

    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        state_.record("create_font " + font_text(attributes));
        return std::make_unique<RecordingFont>(attributes, state_, selection_);
    }

    void select_font(const Font& font) override {
        check_own(font);
        state_.record("select_font " + font_text(font.attributes()));
        selection_->font = &font;
    }

    void restore_font() noexcept override {
        state_.calls.push_back("restore_font");
        selection_->font = nullptr;
    }

    int text_width(std::string_view utf8, const Font& font) override {
        check_own(font);
        state_.record_measurement("text_width \"" + std::string(utf8) + "\" " +
                                  font_text(font.attributes()));
        return advance_width(utf8, font.attributes(), metrics_.advance_per_mille);
    }

    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        check_on_page("draw_text");
        if (selection_->font == nullptr)
            state_.faults.push_back("draw_text without a selected font");
        state_.texts.push_back(
            {std::string(utf8), box, format,
             selection_->font ? selection_->font->attributes() : FontAttributes{},
             on_page_ ? pages_ : 0});
        state_.record("draw_text \"" + std::string(utf8) + "\" " + rect_text(box) + " " +
                      format_text(format));
    }

    void move_to(int x, int y) override {
        check_on_page("move_to");
        state_.record("move_to " + std::to_string(x) + " " + std::to_string(y));
        x_ = x;
        y_ = y;
    }

    void line_to(int x, int y) override {
        check_on_page("line_to");
        state_.lines.push_back({x_, y_, x, y, on_page_ ? pages_ : 0});
        state_.record("line_to " + std::to_string(x) + " " + std::to_string(y));
        x_ = x;
        y_ = y;
    }

    void start_document(std::string_view name) override {
        if (in_document_ || ended_) state_.faults.push_back("start_document twice");
        state_.record("start_document \"" + std::string(name) + "\"");
        in_document_ = true;
    }

    void start_page() override {
        if (!in_document_ || on_page_) state_.faults.push_back("start_page out of order");
        state_.record("start_page");
        on_page_ = true;
        ++pages_;
    }

    void end_page() override {
        if (!on_page_) state_.faults.push_back("end_page without a page");
        state_.record("end_page");
        on_page_ = false;
    }

    void end_document() override {
        if (!in_document_ || on_page_) state_.faults.push_back("end_document out of order");
        in_document_ = false;
        ended_ = true;
        state_.record("end_document");
        finished_ = true;
    }

    void abort_document() override {
        if (!in_document_) state_.faults.push_back("abort_document without a document");
        in_document_ = false;
        on_page_ = false;
        ended_ = true;
        state_.record("abort_document");
    }

    std::string system_job() const override { return finished_ ? state_.system_job : ""; }

private:
    static std::string rect_text(const Rect& box) {
        return std::to_string(box.left) + " " + std::to_string(box.top) + " " +
               std::to_string(box.right) + " " + std::to_string(box.bottom);
    }

    void check_own(const Font& font) {
        const auto* recording = dynamic_cast<const RecordingFont*>(&font);
        if (recording == nullptr || !recording->belongs_to(selection_)) {
            state_.faults.push_back("used a font of another context");
        }
    }

    void check_on_page(std::string_view call) {
        if (!on_page_) state_.faults.push_back(std::string(call) + " outside a page");
    }

    DeviceMetrics metrics_;
    State& state_;
    std::shared_ptr<Selection> selection_ = std::make_shared<Selection>();
    bool in_document_ = false;
    bool on_page_ = false;
    bool ended_ = false;
    bool finished_ = false;  // end_document succeeded
    int pages_ = 0;          // pages started
    int x_ = 0;              // the current point
    int y_ = 0;
};

}  // namespace

RecordingDeviceContextFactory::RecordingDeviceContextFactory(DeviceMetrics metrics)
    : metrics_(metrics), state_(std::make_unique<State>()) {}

RecordingDeviceContextFactory::~RecordingDeviceContextFactory() = default;

std::unique_ptr<printing::DeviceContext> RecordingDeviceContextFactory::create(
    const std::string& printer) {
    state_->record("create \"" + printer + "\"");
    return std::make_unique<RecordingDeviceContext>(metrics_, *state_);
}

void RecordingDeviceContextFactory::fail_at(std::string call_prefix, std::string message) {
    state_->failures.push_back({std::move(call_prefix), std::move(message)});
}

void RecordingDeviceContextFactory::set_system_job(std::string system_job) {
    state_->system_job = std::move(system_job);
}

const std::vector<std::string>& RecordingDeviceContextFactory::calls() const {
    return state_->calls;
}

const std::vector<std::string>& RecordingDeviceContextFactory::faults() const {
    return state_->faults;
}

const std::vector<std::string>& RecordingDeviceContextFactory::measurements() const {
    return state_->measurements;
}

int RecordingDeviceContextFactory::width_of(std::string_view text,
                                            const printing::FontAttributes& font) const {
    return advance_width(text, font, metrics_.advance_per_mille);
}

const std::vector<DrawnText>& RecordingDeviceContextFactory::drawn() const {
    return state_->texts;
}

const std::vector<DrawnLine>& RecordingDeviceContextFactory::lines() const {
    return state_->lines;
}

const DrawnText& RecordingDeviceContextFactory::drawn(std::string_view text) const {
    for (const DrawnText& call : state_->texts) {
        if (call.text == text) return call;
    }
    throw std::out_of_range("not drawn: " + std::string(text));
}

int RecordingDeviceContextFactory::count(std::string_view call_prefix) const {
    int matches = 0;
    for (const std::string& call : state_->calls) matches += call.starts_with(call_prefix) ? 1 : 0;
    return matches;
}

int RecordingDeviceContextFactory::live_fonts() const {
    return state_->live_fonts;
}

int RecordingDeviceContextFactory::live_contexts() const {
    return state_->live_contexts;
}

}  // namespace quillbarrow::testing
