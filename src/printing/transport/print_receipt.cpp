#include "printing/transport/print_receipt.hpp"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "error.hpp"
#include "printing/documents/a4_invoice.hpp"
#include "printing/documents/receipt.hpp"
#include "printing/drawing/pdf_device_context.hpp"
#include "printing/drawing/undrawn_text.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quillbarrow::printing {
namespace {

// A device context that draws on another and keeps each text it draws, so that the invoice's
// texts can be checked for characters that no font draws.
class TextKeepingContext final : public DeviceContext {
public:
    explicit TextKeepingContext(DeviceContext& target) : target_(target) {}

    const std::vector<std::string>& texts() const { return texts_; }

    int device_caps(DeviceCap cap) override { return target_.device_caps(cap); }
    std::unique_ptr<Font> create_font(const FontAttributes& attributes) override {
        return target_.create_font(attributes);
    }
    void select_font(const Font& font) override { target_.select_font(font); }
    void restore_font() noexcept override { target_.restore_font(); }
    int text_width(std::string_view utf8, const Font& font) override {
        return target_.text_width(utf8, font);
    }
    void draw_text(std::string_view utf8, const Rect& box, unsigned format) override {
        target_.draw_text(utf8, box, format);
        if (!text::is_ascii(utf8)) texts_.emplace_back(utf8);  // every font has ASCII
    }
    void move_to(int x, int y) override { target_.move_to(x, y); }
    void line_to(int x, int y) override { target_.line_to(x, y); }
    void start_document(std::string_view name) override { target_.start_document(name); }
    void start_page() override { target_.start_page(); }
    void end_page() override { target_.end_page(); }
    void end_document() override { target_.end_document(); }
    void abort_document() override { target_.abort_document(); }
    std::string system_job() const override { return target_.system_job(); }

private:
    DeviceContext& target_;
    std::vector<std::string> texts_;
};

// Draws the invoice on `device` and gives the warning for what its texts hold that no font
// draws.
std::string draw_checked_invoice(const json::Value& receipt, DeviceContext& device) {
    TextKeepingContext keeping(device);
    draw_a4_invoice(receipt, keeping);
    if (keeping.texts().empty()) return {};
    return undrawn_warning(text_rasterizer(), keeping.texts());
}

}  // namespace

PreparedReceipt prepare_receipt(const json::Value& receipt, const EscposOptions& options) {
    const json::Object& fields = receipt::as_receipt(receipt);
    if (text::equal_ignoring_ascii_case(receipt::paper_width(fields), "a4")) {
        return {&receipt, {}};
    }
    // The renderer takes the width from the untouched paper_width.
    EscposRendering rendering = escpos_rendering(receipt, options);
    std::string warning;
    if (!rendering.picture_texts.empty()) {
        warning = undrawn_warning(text_rasterizer(), rendering.picture_texts);
    }
    return {nullptr, std::move(rendering.stream), std::move(warning)};
}

Submission print_prepared(PrinterAccess& printers, const PreparedReceipt& prepared,
                          const std::optional<std::string>& printer) {
    if (prepared.invoice != nullptr) return print_a4_invoice(printers, *prepared.invoice, printer);
    Submission submission = printers.print_raw(prepared.escpos, printer);
    submission.warning = prepared.warning;
    return submission;
}

Submission print_receipt(PrinterAccess& printers, const json::Value& receipt,
                         const std::optional<std::string>& printer, const EscposOptions& options) {
    return print_prepared(printers, prepare_receipt(receipt, options), printer);
}

Submission print_a4_invoice(PrinterAccess& printers, const json::Value& receipt,
                            const std::optional<std::string>& printer) {
    const std::string& name = selected_printer(printer);
    switch (printers.page_route(name)) {
        case PrinterAccess::PageRoute::device: {
            // The device spools the page itself (GDI) and tells the job it became, if any.
            const std::unique_ptr<DeviceContext> device = printers.page_device(name);
            std::string warning = draw_checked_invoice(receipt, *device);
            return {device->system_job(), std::nullopt, std::move(warning)};
        }
        case PrinterAccess::PageRoute::document: {
            // Drawn before anything is sent, so a receipt the invoice refuses sends nothing.
            const std::unique_ptr<DocumentDeviceContext> pdf = make_pdf_device_context();
            std::string warning = draw_checked_invoice(receipt, *pdf);
            const std::string document = pdf->take_document();
            Submission submission =
                printers.print_document({A4_INVOICE_TITLE, "A4", document}, name);
            submission.warning = std::move(warning);
            return submission;
        }
        case PrinterAccess::PageRoute::none:
            break;
    }
    throw Error(ErrorKind::printer,
                "A4 invoices can't be printed on \"" + name + "\": it takes receipts only");
}

}  // namespace quillbarrow::printing
