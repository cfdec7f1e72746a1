#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "json/value.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/receipt_preview.hpp"
#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/svg_device_context.hpp"
#include "support/poppler.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::pdf_text;
using testing::poppler;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::filesystem::path SOURCE_DIR = QUILLBARROW_TEST_SOURCE_DIR;
const std::filesystem::path SAMPLE_RECEIPT = SOURCE_DIR / "docs" / "sample-receipt.json";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& argument) {
    std::string text = "'";
    for (char c : argument) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Runs the built preview tool with its output streams captured.
RunResult run_tool(const TempDir& dir, const std::vector<std::string>& arguments) {
    std::string command = quoted(QUILLBARROW_PREVIEW_EXE);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    command += " >" + quoted((dir / "stdout").string()) + " 2>" + quoted((dir / "stderr").string());
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = read_file(dir / "stdout");
    result.err = read_file(dir / "stderr");
    return result;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(PreviewTool, DrawsTheSampleInvoiceAsSvg) {
    TempDir dir;
    const RunResult run = run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "invoice.svg").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const std::string svg = read_file(dir / "invoice.svg");
    EXPECT_TRUE(svg.starts_with("<?xml"));
    // A4 at 96 dpi: ⌊210 × 96 / 25.4⌋ by ⌊297 × 96 / 25.4⌋ device units, on white.
    EXPECT_THAT(svg, HasSubstr(R"(viewBox="0 0 793 1122")"));
    EXPECT_THAT(svg, HasSubstr(R"(<rect width="793" height="1122" fill="#fff"/>)"));
    // The shop name in 18-point bold (24 units at 96 dpi), its "&" drawn as it is.
    EXPECT_THAT(svg, HasSubstr(R"(font-size="24" font-weight="700" text-anchor="middle" )"
                               R"(xml:space="preserve">Sharma &amp; Sons General Store<)"));
    for (const char* text : {">TAX INVOICE<", ">INV-2026-00421<", ">2026-12-20 18:45:10<",
                             ">Basmati Rice 5 kg<", ">Rs 1,299.00<", ">Rs -33.75<", ">Rs 2,625.00<",
                             ">Payment Method: UPI<", ">Thank you for shopping with us!<"}) {
        EXPECT_THAT(svg, HasSubstr(text));
    }
    // Every text box clips to its own rectangle.
    EXPECT_EQ(occurrences(svg, "<text "), occurrences(svg, "<clipPath "));
    EXPECT_EQ(occurrences(svg, "<text "), 44);
}

TEST(PreviewTool, DrawsTheSampleInvoiceAsAnA4Pdf) {
    TempDir dir;
    const RunResult run = run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "invoice.pdf").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string pdf = read_file(dir / "invoice.pdf");
    EXPECT_TRUE(pdf.starts_with("%PDF-"));
    const std::string text = pdf_text(read_file(dir / "invoice.pdf"));
    for (const char* line : {"Sharma & Sons General Store", "TAX INVOICE", "INV-2026-00421",
                             "Basmati Rice 5 kg", "Rs 1,299.00", "Rs -33.75", "Rs 2,625.00",
                             "Payment Method: UPI", "Thank you for shopping with us!"}) {
        EXPECT_THAT(text, HasSubstr(line));
    }
}

TEST(PreviewTool, FollowsTheDpiAndPageWidthOptions) {
    TempDir dir;
    const RunResult run = run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "narrow.svg").string(),
                                         "--dpi", "300", "--page-width-mm", "80"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = read_file(dir / "narrow.svg");
    EXPECT_THAT(svg, HasSubstr(R"(viewBox="0 0 944 3507")"));
    // Margins of ⌊300 × 0.55⌋ = 165 and ⌊300 × 0.5⌋ = 150; the title box is 165 high.
    EXPECT_THAT(svg, HasSubstr(R"(<rect x="165" y="150" width="614" height="165"/>)"));
    // The 15 pt heading is 62 units high. The 18 pt shop name (75) is wider than the narrow
    // page, so it is drawn whole in a smaller size.
    EXPECT_THAT(svg, HasSubstr(R"(font-size="62" font-weight="700" text-anchor="middle" )"
                               R"(xml:space="preserve">TAX INVOICE<)"));
    EXPECT_THAT(svg, HasSubstr(R"(font-size="43" font-weight="700" text-anchor="middle" )"
                               R"(xml:space="preserve">Sharma &amp; Sons General Store<)"));
}

TEST(PreviewTool, WritesTheThermalReceiptAsText) {
    TempDir dir;
    const RunResult run = run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "receipt.txt").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = read_file(dir / "receipt.txt");
    const std::string frame = "  +" + std::string(32, '-') + "+\n";
    EXPECT_TRUE(text.starts_with("ESC/POS receipt, 32 columns\n" + frame)) << text;
    // The double-size name wraps between words at 16 columns; the bill line that doesn't fit
    // puts the time on a line of its own.
    EXPECT_THAT(text, HasSubstr("D |   S h a r m a   &   S o n s    |\n"
                                "D |   G e n e r a l   S t o r e    |\n"));
    EXPECT_THAT(text, HasSubstr("  |Bill No: INV-2026-00421         |\n"
                                "  |2026-12-20 18:45:10             |\n"));
    EXPECT_THAT(text, HasSubstr("  |     GSTIN: 27ABCDE1234F1Z5     |\n"));
    EXPECT_THAT(text, HasSubstr("B |TOTAL              2625.00      |\n"));
    EXPECT_THAT(text, HasSubstr(frame + "  ~~~~~~~~~~~~~~ cut ~~~~~~~~~~~~~~~\n"));
    EXPECT_TRUE(text.ends_with("D double size, B emphasised\n"));
}

TEST(PreviewTool, TheSampleInvoiceInTheDocsIsCurrent) {
    TempDir dir;
    ASSERT_EQ(run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "invoice.svg").string()}).status, 0);
    EXPECT_EQ(read_file(dir / "invoice.svg"), read_file(SOURCE_DIR / "docs" / "sample-invoice.svg"))
        << "regenerate docs/sample-invoice.svg with quillbarrow-preview";
}

TEST(PreviewTool, RejectsBadInputWithOneLineAndStatus2) {
    TempDir dir;
    write_file(dir / "broken.json", R"({"shop_name": "Shop",)");
    write_file(dir / "bad-items.json", R"({"items": 5})");
    write_file(dir / "list.json", R"([1, 2])");
    const std::string receipt = SAMPLE_RECEIPT.string();
    const std::string svg = (dir / "out.svg").string();
    const std::string txt = (dir / "out.txt").string();
    const std::string pdf = (dir / "out.pdf").string();
    const struct {
        std::vector<std::string> arguments;
        std::string message_part;
    } cases[] = {
        {{}, "usage:"},
        {{receipt}, "usage:"},
        {{receipt, svg, txt}, "usage:"},
        {{receipt, (dir / "out.png").string()}, ".svg, .pdf or .txt"},
        {{receipt, pdf, "--page-width-mm", "100"}, "only to .svg"},
        {{receipt, pdf, "--thermal"}, "--thermal applies only to .svg output"},
        {{receipt, pdf, "--text", "raster"}, "--text applies only to the thermal receipt"},
        {{receipt, svg, "--dpi"}, "--dpi needs a value"},
        {{receipt, svg, "--dpi", "96x"}, "--dpi must be"},
        {{receipt, svg, "--dpi", "0"}, "--dpi must be"},
        {{receipt, svg, "--page-width-mm", "-5"}, "--page-width-mm must be"},
        {{receipt, svg, "--page-width-mm", "nan"}, "--page-width-mm must be"},
        {{receipt, svg, "--page-height-mm", "0"}, "--page-height-mm must be"},
        {{receipt, svg, "--page-height-mm", "2001"}, "--page-height-mm must be"},
        {{receipt, pdf, "--page-height-mm", "297"}, "only to .svg"},
        {{receipt, txt, "--dpi", "300"}, "only to .svg"},
        {{receipt, svg, "--colour"}, "unknown option"},
        {{receipt, txt, "--text"}, "--text needs a value"},
        {{receipt, txt, "--text", "bold"}, "--text must be ascii or raster"},
        {{receipt, svg, "--text", "raster"}, "--text applies only to the thermal receipt"},
        {{receipt, svg, "--thermal", "--dpi", "300"}, "only to .svg output of the A4 invoice"},
        {{(dir / "missing.json").string(), svg}, "cannot read"},
        {{(dir / "broken.json").string(), svg}, "invalid JSON"},
        {{(dir / "bad-items.json").string(), svg}, "cannot render"},
        {{(dir / "bad-items.json").string(), txt}, "cannot render"},
        {{(dir / "list.json").string(), svg}, "cannot render"},
        {{(dir / "list.json").string(), txt}, "cannot render"},
        {{(dir / "bad-items.json").string(), pdf}, "cannot render"},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments) trace += argument + " ";
        SCOPED_TRACE(trace);
        const RunResult run = run_tool(dir, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("quillbarrow-preview: ")) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message_part));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n"));
        EXPECT_FALSE(std::filesystem::exists(svg));
        EXPECT_FALSE(std::filesystem::exists(txt));
        EXPECT_FALSE(std::filesystem::exists(pdf));
    }
}

TEST(PreviewTool, FailsWithStatus1WhenTheOutputCannotBeWritten) {
    TempDir dir;
    const RunResult run =
        run_tool(dir, {SAMPLE_RECEIPT.string(), (dir / "no-such-dir" / "out.svg").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("cannot write"));
}

// A receipt in Devanagari with a payment QR code, which opens the drawer.
constexpr const char* RASTER_RECEIPT = R"({"shop_name": "शर्मा स्टोर", "bill_id": "B-7",
    "items": [{"name": "चाय Chai", "qty": 2, "price": 15}], "total": 30,
    "qr": "upi://pay?pa=shop@upi&pn=Sharma&am=30.00&cu=INR", "open_drawer": true})";

TEST(PreviewTool, DrawsTheThermalReceiptWithAQrCodeThatScansBack) {
    TempDir dir;
    write_file(dir / "receipt.json", RASTER_RECEIPT);
    const RunResult run =
        run_tool(dir, {(dir / "receipt.json").string(), (dir / "receipt.svg").string(), "--thermal",
                       "--text", "raster"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = read_file(dir / "receipt.svg");
    // 384 dots of paper and a margin of 16 each side; pictures and the code are paths.
    EXPECT_THAT(svg, HasSubstr(R"(width="416")"));
    EXPECT_EQ(occurrences(svg, "<path "), 3);  // the shop name, the item row and the QR code
    EXPECT_THAT(svg, HasSubstr(">cash drawer opens<"));

    const std::string png = (dir / "receipt.png").string();
    const std::string decoded = (dir / "decoded.txt").string();
    ASSERT_EQ(std::system(
                  ("rsvg-convert " + quoted((dir / "receipt.svg").string()) + " -o " + quoted(png))
                      .c_str()),
              0);
    ASSERT_EQ(std::system(("zbarimg --raw -q " + quoted(png) + " >" + quoted(decoded)).c_str()), 0);
    EXPECT_EQ(read_file(decoded), "upi://pay?pa=shop@upi&pn=Sharma&am=30.00&cu=INR\n");
}

TEST(PreviewTool, MarksPicturesAndTheQrCodeInTheTextPreview) {
    TempDir dir;
    write_file(dir / "receipt.json", RASTER_RECEIPT);
    const RunResult run = run_tool(
        dir, {(dir / "receipt.json").string(), (dir / "receipt.txt").string(), "--text", "raster"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = read_file(dir / "receipt.txt");
    EXPECT_TRUE(
        text.starts_with("ESC/POS receipt, 32 columns\n"
                         "  >>>>>>> cash drawer opens >>>>>>>>\n"
                         "  +--------------------------------+\n"
                         // Five clusters, the conjuncts र्मा and स्टो one each, centred.
                         "R |             शर्मा स्टोर              |\n"))
        << text;
    EXPECT_THAT(text, HasSubstr("R |चाय Chai           2      30.00  |\n"));
    // The code with its quiet zone: 4 modules of 8 dots fed above and below, about a line.
    EXPECT_THAT(text, HasSubstr("  |    Thank You, Visit Again.     |\n"
                                "  |                                |\n"
                                "Q |upi://pay?pa=shop@upi&pn=Sharma&|\n"
                                "Q |        am=30.00&cu=INR         |\n"
                                "  |                                |\n"
                                "  |                                |\n"));
    EXPECT_TRUE(text.ends_with("D double size, B emphasised, R picture, Q QR code\n"));

    // Without --text raster the same receipt drops the Devanagari, as printers do, and the
    // amounts stay in their columns.
    ASSERT_EQ(run_tool(dir, {(dir / "receipt.json").string(), (dir / "plain.txt").string()}).status,
              0);
    EXPECT_THAT(read_file(dir / "plain.txt"), HasSubstr("  |Chai              2      30.00  |\n"));
}

// The ESC/POS text layout on streams written by hand.
TEST(EscposText, LaysOutJustificationSizeEmphasisWrapAndCut) {
    const std::string stream =
        "\x1b@"
        "\x1b\x61\x01"
        "\x1d!\x11"
        "Big Shop\n"
        "\x1d!\x00"s
        "Centre\n"
        "\x1b\x61\x00"s
        "0123456789AB\n"
        "\x1b\x45\x01"
        "Bold\n"
        "\x1b\x45\x00"s
        "\x1b\x61\x02"
        "Right\n"
        "\x1dV\x00"s
        "After cut";
    EXPECT_EQ(escpos_text(stream, 10),
              "ESC/POS receipt, 10 columns\n"
              "  +----------+\n"
              "D |B i g   S |\n"  // double width wraps at 10 columns
              "D |  h o p   |\n"
              "  |  Centre  |\n"
              "  |0123456789|\n"  // normal lines wrap too
              "  |AB        |\n"
              "B |Bold      |\n"
              "  |     Right|\n"
              "  +----------+\n"
              "  ~~~ cut ~~~~\n"
              "  +----------+\n"
              "  | After cut|\n"  // only ESC @ resets the justification
              "  +----------+\n"
              "D double size, B emphasised\n");
}

TEST(EscposText, PictureAndQrDataNeverPrintAsText) {
    // A picture whose dots are the bytes of LF, ESC @ and letters, then a QR code whose data
    // holds a cut command.
    MonoBitmap picture(16, 2);
    for (const int x : {4, 6, 9, 10, 15, 17, 22, 23}) picture.set_black(x % 16, x / 16);
    const std::string stream = "\x1b@"s + escpos::raster_image(picture) + "ok\n" +
                               escpos::qr_code(
                                   "A\x1dV\x00"
                                   "B"s,
                                   384) +
                               escpos::DRAWER_PULSE.data();
    EXPECT_EQ(escpos_text(stream, 10),
              "ESC/POS receipt, 10 columns\n"
              "  +----------+\n"
              "R |[picture 1|\n"
              "  |ok        |\n"
              "Q |A?V?B     |\n"
              "  +----------+\n"
              "   cash drawer opens \n"
              "D double size, B emphasised, R picture, Q QR code\n");
    EXPECT_EQ(escpos_text(escpos::raster_image(picture), 10, {"चाय"}),
              "ESC/POS receipt, 10 columns\n"
              "  +----------+\n"
              "R |चाय        |\n"
              "  +----------+\n"
              "D double size, B emphasised, R picture\n");
}

TEST(EscposText, ResetDropsAnUnprintedLine) {
    EXPECT_EQ(escpos_text("lost\x1b@kept\n", 6),
              "ESC/POS receipt, 6 columns\n"
              "  +------+\n"
              "  |kept  |\n"
              "  +------+\n"
              "D double size, B emphasised\n");
}

// ESC J prints what the line holds and feeds by dots: the text shows the feed as blank lines
// (a line a 30 dots, rounded, at least one), the paper picture moves down by exactly the dots.
TEST(EscposText, FeedsByDotsAreBlankPaper) {
    const std::string stream = "\x1b@A\n"s + escpos::feed_dots(60) + "B" + escpos::feed_dots(10) +
                               "C\n" + escpos::feed_dots(0) + "D\n";
    EXPECT_EQ(escpos_text(stream, 4),
              "ESC/POS receipt, 4 columns\n"
              "  +----+\n"
              "  |A   |\n"
              "  |    |\n"
              "  |    |\n"
              "  |B   |\n"
              "  |    |\n"
              "  |C   |\n"
              "  |D   |\n"
              "  +----+\n"
              "D double size, B emphasised\n");
    // The baselines of A, B, C and D: 30 dots a line, and B's line is followed by 10 dots.
    const std::string svg =
        escpos_svg("\x1b@A\n"s + escpos::feed_dots(60) + "B" + escpos::feed_dots(10) + "C\n", 4);
    EXPECT_THAT(svg, HasSubstr(R"(y="38" font-size="20")"));   // 16 + 30 - 8
    EXPECT_THAT(svg, HasSubstr(R"(y="128" font-size="20")"));  // after 60 dots of feed
    EXPECT_THAT(svg, HasSubstr(R"(y="168" font-size="20")"));  // after B's line and 10 dots
}

TEST(EscposText, ReceiptWidthFollowsPaperWidth) {
    const struct {
        const char* receipt;
        const char* header;
    } cases[] = {
        {R"({})", "ESC/POS receipt, 32 columns\n"},
        {R"({"paper_width": " 80 "})", "ESC/POS receipt, 48 columns\n"},
        {R"({"paper_width": "112"})", "ESC/POS receipt, 64 columns\n"},
        {R"({"paper_width": "A4"})", "ESC/POS receipt, 32 columns\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receipt);
        EXPECT_TRUE(escpos_receipt_text(json::parse(c.receipt)).starts_with(c.header));
    }
}

// One text drawn on an SVG page, returned as its <text> element.
std::string svg_text(std::string_view text, unsigned alignment,
                     const Rect& box = {10, 20, 110, 60}) {
    SvgDeviceContext context(SvgPage{200, 100, 96});
    const auto font = context.create_font({-20, 700, "Arial"});
    context.start_document("Doc");
    context.start_page();
    context.select_font(*font);
    context.draw_text(text, box,
                      alignment | text_format::single_line | text_format::vertical_center);
    context.restore_font();
    context.end_page();
    context.end_document();
    const std::string svg = context.take_document();
    const auto start = svg.find("<text ");
    return svg.substr(start, svg.find("</text>", start) + 7 - start);
}

TEST(SvgDeviceContext, DrawsTextAsGivenWithXmlEscapes) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"A & B", "A &amp; B"},
        {"A && B", "A &amp;&amp; B"},
        {"&File", "&amp;File"},
        {"end&", "end&amp;"},
        {"<b>\"\x01", "&lt;b&gt;&quot;\xef\xbf\xbd"},
        {"\u2014 \u20b9", "\u2014 \u20b9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT(svg_text(c.text, text_format::left),
                    HasSubstr(std::string(R"(xml:space="preserve">)") + c.shown + "</text>"));
    }
}

TEST(SvgDeviceContext, MeasuresTextWithArialsAdvanceWidths) {
    SvgDeviceContext context(SvgPage{200, 100, 96});
    const auto regular = context.create_font({-75, 400, "Arial"});
    const auto bold = context.create_font({-100, 700, "Arial"});
    const auto cell_height = context.create_font({2288, 400, "Arial"});
    const struct {
        const char* text;
        const Font& font;
        int width;
    } cases[] = {
        // R s space 1 , 2 9 9 . 0 0: 11044 of 2048 units per em, at 75 units: 404.4, rounded up.
        {"Rs 1,299.00", *regular, 405},
        // Bold letters are wider: T O T A L, 6825 units at 100.
        {"TOTAL", *bold, 334},
        {"TOTAL", *regular, 242},
        // A positive height is the cell: Arial's ascent and descent make 2288 units, so one em
        // here is 2048 units wide.
        {"\u2014", *cell_height, 2048},
        {"\u00e9\u00e9", *regular, 84},
        // Code points outside the table count one em, never less than they can take.
        {"\u20b9", *regular, 75},
        {"\u0936\u0930", *regular, 150},
        {"", *regular, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(context.text_width(c.text, c.font), c.width);
    }
}

TEST(SvgDeviceContext, AnchorsTextInItsBoxAndClipsToIt) {
    const struct {
        unsigned alignment;
        const char* placement;
    } cases[] = {
        {text_format::left, R"(x="10" y="46.93" )"},
        {text_format::center, R"(x="60" y="46.93" )"},
        {text_format::right, R"(x="110" y="46.93" )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.placement);
        const std::string text = svg_text("Total", c.alignment);
        EXPECT_THAT(text, HasSubstr(c.placement));
        EXPECT_THAT(text, HasSubstr(R"(font-family="Arial" font-size="20" font-weight="700")"));
    }
    EXPECT_THAT(svg_text("x", text_format::left), HasSubstr(R"(text-anchor="start")"));
    EXPECT_THAT(svg_text("x", text_format::center), HasSubstr(R"(text-anchor="middle")"));
    EXPECT_THAT(svg_text("x", text_format::right), HasSubstr(R"(text-anchor="end")"));
    // A box whose right edge lies left of its left edge clips everything away.
    SvgDeviceContext context(SvgPage{200, 100, 96});
    context.start_document("Doc");
    context.start_page();
    context.draw_text("x", {50, 0, 40, 10}, text_format::left);
    context.end_page();
    context.end_document();
    const std::string svg = context.take_document();
    EXPECT_THAT(svg, HasSubstr(R"(<rect x="50" y="0" width="0" height="10"/>)"));
    EXPECT_THAT(svg, Not(HasSubstr("width=\"-")));
}

// The sample receipt with `count` items, "Item 1" onwards, written to `dir`.
std::filesystem::path sample_with_items(const TempDir& dir, int count) {
    json::Object receipt = json::parse(read_file(SAMPLE_RECEIPT)).as_object();
    json::Array items;
    for (int i = 1; i <= count; ++i) {
        items.emplace_back(json::Object{{"name", "Item " + std::to_string(i)}, {"price", i}});
    }
    receipt.set("items", json::Value(std::move(items)));
    const std::filesystem::path path = dir / ("receipt-" + std::to_string(count) + ".json");
    write_file(path, json::write_compact(json::Value(std::move(receipt))));
    return path;
}

// One page of an SVG document: its texts (with their clip boxes) and its rules.
struct SvgPageContent {
    int offset = 0;  // how far down the document the page is moved
    std::vector<std::string> texts;
    std::vector<Rect> boxes;
    std::vector<Rect> lines;  // x1, y1, x2, y2
};

// The document's pages, read line by line (std::regex recurses per character, so it only ever
// sees one element's line).
std::vector<SvgPageContent> svg_pages(const std::string& svg) {
    static const std::regex group(R"re(^<g transform="translate\(0 (\d+)\)">$)re");
    static const std::regex clip(
        R"re(<rect x="(-?\d+)" y="(-?\d+)" width="(\d+)" height="(\d+)"/></clipPath>)re");
    static const std::regex text(R"re(xml:space="preserve">([^<]*)</text>)re");
    static const std::regex line(
        R"re(<line x1="(-?\d+)" y1="(-?\d+)" x2="(-?\d+)" y2="(-?\d+)")re");
    std::vector<SvgPageContent> pages;
    bool in_page = false;
    std::smatch match;
    for (std::size_t start = 0; start < svg.size();) {
        const std::size_t end = std::min(svg.find('\n', start), svg.size());
        const std::string row = svg.substr(start, end - start);
        start = end + 1;
        if (std::regex_match(row, match, group)) {
            pages.push_back({std::stoi(match[1].str()), {}, {}, {}});
            in_page = true;
        } else if (row == "</g>") {
            in_page = false;
        } else if (in_page && std::regex_search(row, match, clip)) {
            const int x = std::stoi(match[1].str());
            const int y = std::stoi(match[2].str());
            pages.back().boxes.push_back(
                {x, y, x + std::stoi(match[3].str()), y + std::stoi(match[4].str())});
        } else if (in_page && std::regex_search(row, match, text)) {
            pages.back().texts.push_back(match[1].str());
        } else if (in_page && std::regex_search(row, match, line)) {
            pages.back().lines.push_back({std::stoi(match[1].str()), std::stoi(match[2].str()),
                                          std::stoi(match[3].str()), std::stoi(match[4].str())});
        }
    }
    return pages;
}

// The preview of a long invoice: its pages one below the other, each within its margins, every
// item once and in order, the total once on the last page. The same receipt as a PDF has as
// many pages.
TEST(PreviewTool, DrawsALongInvoiceAsPagesOneBelowTheOther) {
    // At 96 dpi: rows from 407 on the first page and 141 on the others, down to 1034 above the
    // page number; the closing rows take 356.
    const struct {
        int items;
        std::vector<int> per_page;
        int pdf_pages;  // at 600 dpi, whose rows are a little shorter for their page
    } cases[] = {{35, {18, 16, 1}, 2}, {120, {18, 26, 26, 26, 23, 1}, 6}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.items << " items");
        const std::string receipt = sample_with_items(dir, c.items).string();
        ASSERT_EQ(run_tool(dir, {receipt, (dir / "invoice.svg").string()}).status, 0);
        const std::string svg = read_file(dir / "invoice.svg");
        const int count = static_cast<int>(c.per_page.size());
        // Pages of 1122 a quarter of an inch (24) apart.
        const int height = count * (1122 + 24) - 24;
        EXPECT_THAT(svg, HasSubstr(R"(viewBox="0 0 793 )" + std::to_string(height) + "\""));
        const std::vector<SvgPageContent> pages = svg_pages(svg);
        ASSERT_EQ(pages.size(), c.per_page.size());

        static const std::regex item_name(R"(^Item (\d+)$)");
        int next_item = 1;
        for (int number = 1; number <= count; ++number) {
            SCOPED_TRACE(::testing::Message() << "page " << number);
            const SvgPageContent& page = pages[static_cast<std::size_t>(number - 1)];
            EXPECT_EQ(page.offset, (number - 1) * (1122 + 24));
            int items = 0;
            for (const std::string& text : page.texts) {
                std::smatch match;
                if (!std::regex_match(text, match, item_name)) continue;
                EXPECT_EQ(std::stoi(match[1].str()), next_item++);
                ++items;
            }
            EXPECT_EQ(items, c.per_page[static_cast<std::size_t>(number - 1)]);
            const auto drawn = [&](const std::string& text) {
                return std::count(page.texts.begin(), page.texts.end(), text);
            };
            const bool last = number == count;
            EXPECT_EQ(drawn("Page " + std::to_string(number) + " of " + std::to_string(count)), 1);
            EXPECT_EQ(drawn("INV-2026-00421"), 1);
            EXPECT_EQ(drawn("Item Description"), 1);
            EXPECT_EQ(drawn("TAX INVOICE"), number == 1 ? 1 : 0);
            EXPECT_EQ(drawn("TOTAL"), last ? 1 : 0);
            EXPECT_EQ(drawn("Rs 2,625.00"), last ? 1 : 0);
            EXPECT_EQ(drawn("Thank you for shopping with us!"), last ? 1 : 0);
            // Margins of 52 at the sides and 48 at the top and bottom of a 793 by 1122 page.
            for (const Rect& box : page.boxes) {
                EXPECT_TRUE(box.left >= 52 && box.right <= 793 - 52 && box.top >= 48 &&
                            box.bottom <= 1122 - 48)
                    << box.left << " " << box.top << " " << box.right << " " << box.bottom;
            }
            for (const Rect& line : page.lines) {
                EXPECT_TRUE(line.left >= 52 && line.right <= 793 - 52 && line.top >= 48 &&
                            line.bottom < 1122 - 48)
                    << "rule at " << line.top;
            }
        }
        EXPECT_EQ(next_item, c.items + 1);

        ASSERT_EQ(run_tool(dir, {receipt, (dir / "invoice.pdf").string()}).status, 0);
        const std::string pdf = read_file(dir / "invoice.pdf");
        EXPECT_THAT(poppler("pdfinfo", pdf),
                    HasSubstr("Pages:           " + std::to_string(c.pdf_pages) + "\n"));
        EXPECT_THAT(testing::pdf_page_text(pdf, c.pdf_pages), HasSubstr("TOTAL"));
    }
}

TEST(PreviewTool, PaginatesTheSvgForThePageHeightItIsGiven) {
    TempDir dir;
    const std::string receipt = sample_with_items(dir, 35).string();
    const struct {
        const char* height_mm;
        std::size_t pages;
    } cases[] = {
        {"297", 3},
        // A page as tall as 36 items need: one page, drawn as it always was.
        {"1000", 0},
        // 170 mm holds a continuation page with one item and the closing rows (164 mm at 96 dpi).
        {"170", 5},
        // 160 mm does not: the whole invoice on one page, cut where the page ends.
        {"160", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height_mm);
        const RunResult run = run_tool(
            dir, {receipt, (dir / "invoice.svg").string(), "--page-height-mm", c.height_mm});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string svg = read_file(dir / "invoice.svg");
        EXPECT_EQ(svg_pages(svg).size(), c.pages);
        EXPECT_EQ(occurrences(svg, ">TOTAL<"), 1);
        EXPECT_EQ(occurrences(svg, ">Item 35<"), 1);
    }
}

}  // namespace
}  // namespace quillbarrow::printing
