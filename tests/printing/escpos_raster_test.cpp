// The receipt in raster text mode, the payment QR code and the drawer pulse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "printing/documents/escpos.hpp"
#include "printing/documents/escpos_commands.hpp"
#include "printing/documents/raster_line.hpp"
#include "printing/documents/thermal_preview.hpp"
#include "printing/drawing/mono_bitmap.hpp"
#include "printing/drawing/text_rasterizer.hpp"
#include "support/escpos_bytes.hpp"
#include "support/escpos_pictures.hpp"
#include "text/graphemes.hpp"

namespace quillbarrow::printing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

using namespace quillbarrow::testing::escpos_bytes;

const EscposOptions RASTER{TextMode::raster};

EscposRendering render_raster(std::string_view json_text) {
    return escpos_rendering(json::parse(json_text), RASTER);
}

using testing::StreamPicture;

std::vector<StreamPicture> pictures(const std::string& stream) {
    return testing::stream_pictures(stream);
}

// The leftmost and rightmost black columns of the picture between two x positions.
struct Ink {
    int left = -1;
    int right = -1;
    bool any() const { return left >= 0; }
};
Ink ink_between(const MonoBitmap& picture, int from, int to) {
    Ink ink;
    for (int x = std::max(0, from); x < std::min(to, picture.width()); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (picture.black(x, y)) {
                if (!ink.any()) ink.left = x;
                ink.right = x;
                break;
            }
        }
    }
    return ink;
}

constexpr const char* FULL_ASCII_RECEIPT = R"({
    "shop_name": "Corner Stores and General Provisions", "address": "12 Mill Lane\nBath",
    "phone": "01225 555 010",
    "website": "corner.example", "gstin": "29ABCDE1234F1Z5", "bill_id": "B-1042",
    "created_at": "2026-12-20T18:05:09.123Z",
    "items": [{"name": "Masala Chai", "qty": 2, "price": 12.5},
              {"name": "Filter Coffee with Cardamom and Jaggery", "qty": 0.5, "price": 30},
              {"name": "Tab\there", "qty": 1, "price": 1e10}],
    "subtotal": 160.75, "discount": 10, "total": 158.29, "payment_method": "UPI",
    "footer": "Thanks for shopping!")";

TEST(EscposRaster, AsciiReceiptsAreTheSameBytesInBothModes) {
    for (const char* paper_width : {"58", "80", "112"}) {
        SCOPED_TRACE(paper_width);
        const json::Value receipt = json::parse(std::string(FULL_ASCII_RECEIPT) +
                                                ", \"paper_width\": \"" + paper_width + "\"}");
        const EscposRendering raster = escpos_rendering(receipt, RASTER);
        EXPECT_EQ(raster.stream, escpos_receipt(receipt));
        EXPECT_TRUE(raster.picture_texts.empty());
    }
    // C1 control characters are the only non-ASCII here, and they print as nothing either way.
    const json::Value controls = json::parse(R"({"shop_name": "Shop\u0085\u009b"})");
    EXPECT_EQ(escpos_receipt(controls, RASTER), escpos_receipt(controls));
}

std::string spaces(std::size_t count) {
    return std::string(count, ' ');
}

std::string one_item(std::string_view name, std::string_view paper_width) {
    return R"({"items": [{"name": ")" + std::string(name) + R"(", "qty": 1, "price": 15}],
               "paper_width": ")" +
           std::string(paper_width) + "\"}";
}

TEST(EscposRaster, AnItemRowBecomesOnePictureWithItsColumns) {
    const struct {
        const char* paper_width;
        std::size_t columns;
        int stride;          // bytes per row of dots: 384, 576 and 768 dots, 12 a column
        std::string header;  // GS v 0 0, then the row's bytes and the line height, little-endian
    } cases[] = {
        {"58", 32, 48, RASTER_PICTURE + "\x30\x00\x22\x00"s},
        {"80", 48, 72, RASTER_PICTURE + "\x48\x00\x22\x00"s},
        {"112", 64, 96, RASTER_PICTURE + "\x60\x00\x22\x00"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper_width);
        const EscposRendering rendering = render_raster(one_item("चाय", c.paper_width));
        const std::vector<StreamPicture> found = pictures(rendering.stream);
        ASSERT_EQ(found.size(), 1u);
        const MonoBitmap& row = found[0].picture;
        EXPECT_EQ(rendering.stream.substr(found[0].at, 8), c.header);
        EXPECT_EQ(row.width(), c.stride * 8);
        EXPECT_EQ(row.height(), RASTER_LINE_HEIGHT);

        // The picture stands where the text row stood, between two separators.
        const std::string separator = std::string(c.columns, '-') + "\n";
        const std::size_t end = found[0].end();
        EXPECT_TRUE(rendering.stream.substr(0, found[0].at).ends_with(separator));
        EXPECT_EQ(rendering.stream.substr(end, separator.size()), separator);

        // Each character of the quantity and the amount is drawn in the column of dots where
        // the printer prints the same character of the text row, 12 dots a column: the text row
        // of an ASCII name, from the same receipt in text mode.
        const std::string text_stream = escpos_receipt(json::parse(one_item("Tea", c.paper_width)));
        const std::size_t text_row = text_stream.find("Tea ");
        ASSERT_NE(text_row, std::string::npos);
        const std::string text =
            text_stream.substr(text_row, text_stream.find('\n', text_row) - text_row);
        const int dots = 12;
        for (std::size_t column = 4; column < c.columns; ++column) {
            const bool printed = column < text.size() && text[column] != ' ';
            const int left = static_cast<int>(column) * dots;
            EXPECT_EQ(ink_between(row, left, left + dots).any(), printed)
                << "column " << column + 1 << " of \"" << text << "\"";
        }
        const Ink name = ink_between(row, 0, 4 * dots);
        EXPECT_TRUE(name.any() && name.left < dots) << name.left;

        // Its text: clusters at the columns of the text row ("चाय" is two clusters).
        const std::size_t name_width = c.columns - 18;
        EXPECT_EQ(rendering.picture_texts, std::vector<std::string>{"चाय" + spaces(name_width + 2) +
                                                                    "1" + spaces(6) + "15.00"});
    }
}

TEST(EscposRaster, AmountsAreNeverCutInPicturesEither) {
    // Ten digits before the point: the name column narrows to 12, the amount ends the line.
    EscposRendering rendering =
        render_raster(R"({"items": [{"name": "चाय मसाला", "qty": 1, "price": 1e10}]})");
    ASSERT_EQ(rendering.picture_texts.size(), 1u);
    EXPECT_EQ(rendering.picture_texts[0], "चाय मसाला" + spaces(10) + "1 10000000000.00");
    const MonoBitmap row = pictures(rendering.stream).at(0).picture;
    EXPECT_GE(ink_between(row, 0, row.width()).right, 384 - 12);

    // Too wide even then: the amount gets a text line of its own, right-aligned, as in text.
    rendering = render_raster(R"({"items": [{"name": "चाय", "qty": 1, "price": 1e17}]})");
    ASSERT_EQ(rendering.picture_texts.size(), 1u);
    EXPECT_EQ(rendering.picture_texts[0], "चाय" + spaces(16) + "1");
    const StreamPicture picture = pictures(rendering.stream).at(0);
    EXPECT_EQ(rendering.stream.substr(picture.end(), 33), spaces(11) + "100000000000000000.00\n");
}

TEST(EscposRaster, LongNamesAreCutByWholeClustersThatFitTheirColumns) {
    // 20 clusters of "कि" (two code points each), and Latin letters with combining accents.
    std::string devanagari;
    for (int i = 0; i < 20; ++i) devanagari += "कि";
    std::string latin;
    for (int i = 0; i < 20; ++i) latin += "e\u0301";
    for (const std::string& name : {devanagari, latin}) {
        SCOPED_TRACE(name);
        const EscposRendering rendering = render_raster(one_item(name, "58"));
        ASSERT_EQ(rendering.picture_texts.size(), 1u);
        const std::string shown =
            rendering.picture_texts[0].substr(0, rendering.picture_texts[0].find(' '));
        const std::size_t clusters = text::grapheme_count(shown);
        EXPECT_GT(clusters, 0u);
        EXPECT_LE(clusters, 14u);
        // Whole clusters only: the name shown is a run of complete ones.
        EXPECT_EQ(name.substr(0, shown.size()), shown);
        EXPECT_EQ(shown.size() % (name == latin ? 3 : 6), 0u);
        // And its ink stays in the 14 name columns.
        const MonoBitmap row = pictures(rendering.stream).at(0).picture;
        EXPECT_FALSE(ink_between(row, 14 * 12, 15 * 12 + 4).any());
    }
}

TEST(EscposRaster, HeaderLinesKeepTheirJustificationAndSize) {
    const EscposRendering rendering = render_raster(R"({"shop_name": "शर्मा स्टोर",
        "address": "पुणे\nPune 411001", "footer": "धन्यवाद"})");
    const std::vector<StreamPicture> found = pictures(rendering.stream);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(rendering.picture_texts, (std::vector<std::string>{"शर्मा स्टोर", "पुणे", "धन्यवाद"}));

    // The shop name is drawn double size, while GS ! 0x11 is in force.
    const MonoBitmap& name = found[0].picture;
    EXPECT_EQ(name.height(), 2 * RASTER_LINE_HEIGHT);
    EXPECT_EQ(rendering.stream.substr(0, found[0].at), INITIALISE + CENTRE + DOUBLE_SIZE);
    // Centred lines: as much white on the left as on the right, within a column.
    for (const StreamPicture& picture : found) {
        const Ink ink = ink_between(picture.picture, 0, picture.picture.width());
        EXPECT_NEAR(ink.left, picture.picture.width() - 1 - ink.right, 12);
    }
    // A line feed splits the address; its ASCII part stays text.
    const std::size_t after_address = found[1].end();
    EXPECT_EQ(rendering.stream.substr(after_address, 12), "Pune 411001\n");
    // The footer between ESC a 1 and ESC a 0, as in text mode.
    EXPECT_TRUE(rendering.stream.substr(0, found[2].at).ends_with(CENTRE));
    EXPECT_EQ(rendering.stream.substr(found[2].end()), LEFT + FEED_AND_CUT);
}

TEST(EscposRaster, DoubleSizeNamesWrapLikeTheTextThePrinterWraps) {
    // 24 clusters at double size need more than one paper width of 384 dots.
    std::string name;
    for (int i = 0; i < 6; ++i) name += "शर्मा ";
    const EscposRendering rendering = render_raster(R"({"shop_name": ")" + name + "\"}");
    ASSERT_GE(rendering.picture_texts.size(), 2u);
    const std::vector<StreamPicture> found = pictures(rendering.stream);
    ASSERT_EQ(found.size(), rendering.picture_texts.size());
    std::string joined;
    for (const std::string& part : rendering.picture_texts) joined += part;
    for (const StreamPicture& picture : found) {
        EXPECT_EQ(picture.picture.height(), 2 * RASTER_LINE_HEIGHT);
    }
    // Nothing is lost but the spaces where the lines break.
    std::erase(name, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, name);
}

std::vector<std::string> words_of(std::string_view line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while ((pos = line.find_first_not_of(' ', pos)) != std::string_view::npos) {
        const std::size_t end = line.find(' ', pos);
        words.emplace_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

// Header lines too wide for the paper wrap between words, in pictures as in text: each picture
// holds whole words, as many as fit the paper's 384 dots at the line's size (so a line breaks
// only where the next word would not fit), and no word is lost. Lines are measured by the text
// they draw, not counted in columns, so a line of narrow letters holds more than 32.
TEST(EscposRaster, HeaderLinesWrapBetweenWordsNeverBetweenLetters) {
    const struct {
        const char* field;
        const char* text;
        int scale;
    } cases[] = {
        {"shop_name", "முருகன் மளிகை", 2},
        {"shop_name", "श्री गणेश किराना दुकान", 2},
        {"shop_name", "Crème Brûlée Café and Bakery", 2},
        {"address", "दुकान नं. 12, लक्ष्मी मार्केट, स्टेशन रोड, पुणे 411001", 1},
        {"address", "Crème brûlée Café, Shop No. 12, Ground Floor, Laxmi Market, Pune 411001", 1},
        {"footer", "வாங்கியதற்கு நன்றி, மீண்டும் வருக!", 1},
    };
    TextRasterizer& rasterizer = text_rasterizer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const EscposRendering rendering =
            render_raster(std::string(R"({")") + c.field + R"(": ")" + c.text + "\"}");
        const std::vector<StreamPicture> found = pictures(rendering.stream);
        ASSERT_EQ(found.size(), rendering.picture_texts.size());
        ASSERT_GE(found.size(), 1u);
        std::vector<std::string> words;
        for (std::size_t i = 0; i < found.size(); ++i) {
            const std::string& line = rendering.picture_texts[i];
            EXPECT_GE(found[i].picture.height(), c.scale * RASTER_LINE_HEIGHT);  // its size
            EXPECT_LE(rasterizer.measure(line, c.scale), 384) << line;
            if (i + 1 < found.size()) {
                const std::string with_next =
                    line + " " + words_of(rendering.picture_texts[i + 1])[0];
                EXPECT_GT(rasterizer.measure(with_next, c.scale), 384) << with_next;
            }
            for (std::string& word : words_of(line)) words.push_back(std::move(word));
        }
        EXPECT_EQ(words, words_of(c.text));
        if (rasterizer.measure(c.text, c.scale) > 384) {
            EXPECT_GE(found.size(), 2u);
        }
    }
}

TEST(EscposRaster, ABillLineTooWideForThePaperPutsTheTimeOnItsOwnLine) {
    const EscposRendering rendering =
        render_raster(R"({"bill_id": "बिल-2026-000042", "created_at": "2026-12-20T18:05:09"})");
    ASSERT_EQ(rendering.picture_texts, std::vector<std::string>{"Bill No: बिल-2026-000042"});
    const StreamPicture bill = pictures(rendering.stream).at(0);
    EXPECT_EQ(rendering.stream.substr(bill.end(), 20), "2026-12-20 18:05:09\n");
    // A short one stays one picture, as in text.
    EXPECT_EQ(render_raster(R"({"bill_id": "बिल-7", "created_at": "2026-12-20"})").picture_texts,
              std::vector<std::string>{"Bill No: बिल-7  2026-12-20"});
}

TEST(EscposRaster, ControlCharactersNeverReachAPicture) {
    const EscposRendering rendering =
        render_raster(R"({"items": [{"name": "चाय\u001b@\u0007\u009b\nmasala", "qty": 1}]})");
    ASSERT_EQ(rendering.picture_texts.size(), 1u);
    EXPECT_TRUE(rendering.picture_texts[0].starts_with("चाय@ masala "))
        << rendering.picture_texts[0];
}

TEST(EscposRaster, GstinAndPaymentLinesWithOtherScriptsArePictures) {
    const EscposRendering rendering =
        render_raster(R"({"gstin": "२७ABC", "payment_method": "नकद"})");
    EXPECT_EQ(rendering.picture_texts, (std::vector<std::string>{"GSTIN: २७ABC", "Payment: नकद"}));
}

TEST(EscposRaster, ThreadsShareTheRasterizer) {
    // The worker and request threads may render at once; the shared fonts and caches must not
    // mix their pictures up.
    const json::Value receipt = json::parse(R"({"shop_name": "शर्मा", "items": [
        {"name": "தமிழ் காபி", "qty": 1}, {"name": "Crème brûlée", "qty": 2}]})");
    const std::string expected = escpos_receipt(receipt, RASTER);
    std::vector<std::string> results(4);
    {
        std::vector<std::jthread> threads;
        for (std::string& result : results) {
            threads.emplace_back([&] {
                for (int i = 0; i < 5; ++i) result = escpos_receipt(receipt, RASTER);
            });
        }
    }
    for (const std::string& result : results) EXPECT_EQ(result, expected);
}

const std::string UPI = "upi://pay?pa=shop@upi&pn=Sharma&am=420.50&cu=INR";

TEST(EscposQr, CommandBytesForAKnownPayload) {
    // 48 bytes: version 4 (33 modules, 41 with the quiet zone), so 384 / 41 = 9 dots, at
    // most 8.
    const std::string expected =
        "\x1d\x28\x6b\x04\x00\x31\x41\x32\x00"s  // model 2
        "\x1d\x28\x6b\x03\x00\x31\x43\x08"s      // module size 8
        "\x1d\x28\x6b\x03\x00\x31\x45\x31"s      // level M
        "\x1d\x28\x6b\x33\x00\x31\x50\x30"s +    // store 48 bytes
        UPI +
        "\x1d\x28\x6b\x03\x00\x31\x51\x30"s;  // print
    EXPECT_EQ(escpos::qr_code(UPI, 384), expected);

    // After the footer, centred, with 4 modules of 8 dots fed above and below (ESC J 32), then
    // the feed and the cut.
    const std::string stream = escpos_receipt(json::parse(R"({"qr": ")" + UPI + "\"}"));
    const std::string quiet_zone = "\x1b\x4a\x20"s;
    EXPECT_TRUE(stream.ends_with("Thank You, Visit Again.\n" + LEFT + CENTRE + quiet_zone +
                                 expected + quiet_zone + LEFT + FEED_AND_CUT));
}

TEST(EscposQr, ModuleSizeFitsTheSymbolToThePaper) {
    const struct {
        std::size_t bytes;
        int dots;
        int version;
        int module_dots;
    } cases[] = {
        {1, 384, 1, 8},    {14, 384, 1, 8},    {15, 384, 2, 8},   {48, 384, 4, 8},
        {213, 384, 10, 5}, {214, 384, 11, 5},  {700, 384, 21, 3}, {700, 576, 21, 5},
        {700, 832, 21, 7}, {2331, 384, 40, 2}, {2332, 384, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, " + std::to_string(c.dots) + " dots");
        EXPECT_EQ(escpos::qr_version(c.bytes), c.version);
        if (c.version > 0) {
            EXPECT_EQ(escpos::qr_module_dots(c.bytes, c.dots), c.module_dots);
            EXPECT_LE((17 + 4 * c.version) * c.module_dots, c.dots);
        }
    }
    EXPECT_THROW(escpos::qr_code(std::string(2332, 'x'), 384), std::invalid_argument);
    EXPECT_THROW(escpos::qr_code("", 384), std::invalid_argument);
}

// Printers print the symbol straight after the line above and feed nothing after it, while a
// reader needs 4 modules of blank paper on every side: the stream feeds that much, by dots,
// above and below the symbol, whatever module size the paper and the text give it.
TEST(EscposQr, TheSymbolHasItsQuietZoneAboveAndBelowAtEveryWidth) {
    for (const char* paper : {"58", "80", "112"}) {
        for (const std::size_t bytes :
             {std::size_t{14}, UPI.size(), std::size_t{300}, std::size_t{700}}) {
            SCOPED_TRACE(std::string(paper) + " mm, " + std::to_string(bytes) + " bytes");
            const std::string stream =
                escpos_receipt(json::parse(R"({"paper_width": ")" + std::string(paper) +
                                           R"(", "qr": ")" + std::string(bytes, 'q') + "\"}"));
            // The commands after the footer, with the parameters of dot feeds and the module.
            const std::size_t footer = stream.find("Visit Again.\n") + 13;
            std::vector<escpos::Command> kinds;
            std::vector<int> fed;
            int module = 0;
            for (std::size_t i = footer; i < stream.size();) {
                if (stream[i] == '\n') {
                    kinds.push_back(escpos::Command::initialise);  // stands for a line feed
                    ++i;
                    continue;
                }
                const auto found = escpos::command_at(std::string_view(stream).substr(i));
                ASSERT_TRUE(found.has_value()) << "at byte " << i;
                if (found->command == escpos::Command::feed_dots) {
                    fed.push_back(static_cast<unsigned char>(stream[i + 2]));
                }
                if (found->command == escpos::Command::qr_function && stream[i + 6] == '\x43') {
                    module = static_cast<unsigned char>(stream[i + 7]);
                }
                if (kinds.empty() || kinds.back() != found->command)
                    kinds.push_back(found->command);
                i += found->length;
            }
            using escpos::Command;
            EXPECT_EQ(kinds, (std::vector<Command>{
                                 Command::justify, Command::feed_dots, Command::qr_function,
                                 Command::feed_dots, Command::justify, Command::initialise,
                                 Command::initialise, Command::initialise, Command::cut}));
            EXPECT_EQ(module, escpos::qr_module_dots(bytes, paper_dots(escpos_line_width(paper))));
            ASSERT_EQ(fed.size(), 2u);
            EXPECT_GE(fed[0], 4 * module);
            EXPECT_GE(fed[1], 4 * module);
        }
    }
    EXPECT_EQ(escpos::feed_dots(0), "");
    EXPECT_EQ(escpos::feed_dots(300), "\x1b\x4a\xff\x1b\x4a\x2d"s);
}

TEST(EscposQr, TextsLongerThan700BytesFailRendering) {
    // 700 bytes print, also when they are 350 two-byte characters.
    std::string accented;
    for (int i = 0; i < 350; ++i) accented += "é";
    for (const std::string& text : {std::string(700, 'a'), accented}) {
        const std::string stream = escpos_receipt(json::parse(R"({"qr": ")" + text + "\"}"));
        EXPECT_THAT(stream, HasSubstr("\x1d\x28\x6b\xbf\x02\x31\x50\x30"s + text));
    }
    try {
        escpos_receipt(json::parse(R"({"qr": ")" + std::string(701, 'a') + "\"}"));
        ADD_FAILURE() << "a 701-byte QR text rendered";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(),
                     "The qr text is 701 bytes long; a receipt's QR code holds at most 700 bytes");
    }
}

TEST(EscposOptionalKeys, AbsentOrEmptyKeysChangeNothing) {
    const std::string plain = escpos_receipt(json::parse(R"({"bill_id": "7"})"));
    for (const char* extra :
         {R"("qr": "")", R"("qr": "  ")", R"("qr": null)", R"("qr": 0)", R"("open_drawer": false)",
          R"("open_drawer": null)", R"("open_drawer": "true")", R"("open_drawer": 1)"}) {
        SCOPED_TRACE(extra);
        EXPECT_EQ(escpos_receipt(json::parse(std::string(R"({"bill_id": "7", )") + extra + "}")),
                  plain);
    }
}

TEST(EscposOptionalKeys, TheDrawerPulseFollowsTheInitialisation) {
    const std::string plain = escpos_receipt(json::parse("{}"));
    const std::string stream = escpos_receipt(json::parse(R"({"open_drawer": true})"));
    EXPECT_EQ(stream, INITIALISE + DRAWER_PULSE + plain.substr(INITIALISE.size()));
    EXPECT_THAT(plain, Not(HasSubstr("\x1b\x70"s)));
}

TEST(MonoBitmap, ClipsDotsOutsideAndReadsBackItsPbm) {
    MonoBitmap bitmap(10, 3);
    EXPECT_EQ(bitmap.stride(), 2u);
    bitmap.set_black(0, 0);
    bitmap.set_black(9, 2);
    bitmap.set_black(10, 0);  // outside: ignored
    bitmap.set_black(-1, 1);
    EXPECT_EQ(bitmap.bytes(), (std::vector<unsigned char>{0x80, 0, 0, 0, 0, 0x40}));
    EXPECT_EQ(bitmap.to_pbm(), "P4\n10 3\n\x80\0\0\0\0\x40"s);
    EXPECT_EQ(MonoBitmap::from_pbm(bitmap.to_pbm()), bitmap);
    EXPECT_THROW(MonoBitmap::from_pbm("P4\n10 3\n\x80"s), std::invalid_argument);
    EXPECT_THROW(MonoBitmap::from_pbm("P1\n1 1\n1"), std::invalid_argument);
}

}  // namespace
}  // namespace quillbarrow::printing

namespace quillbarrow::printing {
namespace {

// Reads a stream as the preview does: every ESC and GS must start a command of the shared
// table, whole, and every other byte must be printable ASCII or a line feed. Returns the
// commands' kinds in order.
std::vector<escpos::Command> commands_of(std::string_view stream) {
    std::vector<escpos::Command> commands;
    for (std::size_t i = 0; i < stream.size();) {
        const char byte = stream[i];
        if (byte == '\x1b' || byte == '\x1d') {
            const auto found = escpos::command_at(stream.substr(i));
            if (!found) {
                ADD_FAILURE() << "an unknown command at byte " << i;
                break;
            }
            EXPECT_LE(found->length, stream.size() - i) << "a command cut short at byte " << i;
            commands.push_back(found->command);
            i += found->length;
            continue;
        }
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            << "byte " << i << " is " << static_cast<int>(static_cast<unsigned char>(byte));
        ++i;
    }
    return commands;
}

TEST(EscposCommands, ThePreviewKnowsEveryCommandTheRendererSends) {
    for (const std::string_view command : escpos::FIXED_COMMANDS) {
        const auto found = escpos::command_at(command);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->length, command.size());
        // Nothing of the command shows: only A and B are printed.
        const std::string text = escpos_text("\x1b@A" + std::string(command) + "B\n", 10);
        std::string printed;
        for (std::size_t bar = text.find('|'); bar != std::string::npos;
             bar = text.find('|', text.find('|', bar + 1) + 1)) {
            printed += text.substr(bar + 1, text.find('|', bar + 1) - bar - 1);
        }
        printed.erase(std::remove(printed.begin(), printed.end(), ' '), printed.end());
        EXPECT_THAT(std::string("AB"), HasSubstr(printed)) << text;
    }

    // Whole receipts with every kind of command: pictures, a QR code, the drawer, emphasis.
    const std::string receipt = R"({"shop_name": "चाय घर", "open_drawer": true, "qr": "upi://pay",
        "items": [{"name": "मसाला चाय", "qty": 2, "price": 15}], "total": 30})";
    for (const EscposOptions& options : {EscposOptions{}, RASTER}) {
        const std::vector<escpos::Command> commands =
            commands_of(escpos_receipt(json::parse(receipt), options));
        for (const escpos::Command kind :
             {escpos::Command::initialise, escpos::Command::drawer_pulse,
              escpos::Command::qr_function, escpos::Command::feed_dots, escpos::Command::emphasis,
              escpos::Command::cut}) {
            EXPECT_NE(std::find(commands.begin(), commands.end(), kind), commands.end());
        }
        EXPECT_EQ(std::count(commands.begin(), commands.end(), escpos::Command::raster_image) > 0,
                  options.text == TextMode::raster);
    }
}

}  // namespace
}  // namespace quillbarrow::printing
