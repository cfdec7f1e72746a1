// Discovery and raw printing through the real `lpstat` and `lp`, against a private scheduler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"
#include "printing/transport/printers.hpp"
#include "support/private_cupsd.hpp"
#include "support/private_cupsd_test.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace quillbarrow::printing {
namespace {

using quillbarrow::testing::every_byte_value;
using quillbarrow::testing::PrivateCupsd;
using quillbarrow::testing::ScopedEnv;
using quillbarrow::testing::TempDir;
using ::testing::HasSubstr;

// The failure of a print to a queue that the scheduler doesn't have.
std::string unknown_queue_message(PrinterAccess& printers) {
    try {
        printers.print_raw("receipt", "No_Such_Queue");
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(printed)";
}

class CupsIntegration : public quillbarrow::testing::PrivateCupsdTest {};

TEST_F(CupsIntegration, DiscoversTheQueuesInTheSchedulersOrder) {
    EXPECT_THAT(printers->discover_printers(), ::testing::IsEmpty());
    for (const char* name : {"Bar_58mm", "Front_80mm", "Kitchen"}) cupsd.add_raw_queue(name);
    EXPECT_THAT(printers->discover_printers(),
                ::testing::ElementsAre("Bar_58mm", "Front_80mm", "Kitchen"));
}

TEST_F(CupsIntegration, RawJobArrivesByteForByte) {
    const auto output = cupsd.add_raw_queue("Front_80mm");
    const std::string data = "\x1b@\x1b!\x30Quillbarrow\n" + every_byte_value(256 * 1024) + "\x1dV";
    printers->print_raw(data, "Front_80mm");
    EXPECT_TRUE(cupsd.wait_for_output(output) == data) << "the printed bytes differ";
}

// lp takes the argument after -d as the destination, so a name that looks like an option
// still names the queue.
TEST_F(CupsIntegration, NameThatLooksLikeAnOptionStillNamesTheQueue) {
    const auto output = cupsd.add_raw_queue("-h");
    printers->print_raw("dash receipt\n", "-h");
    EXPECT_EQ(cupsd.wait_for_output(output), "dash receipt\n");
}

// A network printer's state message can read like a printer line, and after a line break in
// it lpstat shows the rest unindented: it still names no printer, nor one a second time.
TEST_F(CupsIntegration, StateMessageNeverAddsAPrinter) {
    cupsd.add_raw_queue("Counter");
    cupsd.add_raw_queue("Kitchen");
    cupsd.add_raw_queue("Bar");
    cupsd.disable_queue("Counter", "printer Phantom is idle.");
    cupsd.disable_queue("Bar", "ok\nprinter Phantom is idle.\nprinter Kitchen is idle.");
    EXPECT_THAT(printers->discover_printers(), ::testing::ElementsAre("Bar", "Counter", "Kitchen"));
}

TEST_F(CupsIntegration, UnknownQueueFailsWithLpsOwnMessage) {
    const std::string message = unknown_queue_message(*printers);
    EXPECT_THAT(message, HasSubstr("does not exist"));
    EXPECT_THAT(message, ::testing::Not(::testing::EndsWith("\n")));
}

struct Desktop {
    const char* locale;           // as localedef's input name, e.g. de_DE
    const char* translated_word;  // lpstat's word for "printer" in that language
};

// Names the case in test listings.
void PrintTo(const Desktop& desktop, std::ostream* out) {
    *out << desktop.locale;
}

// A desktop in another language: its UTF-8 locale compiled with localedef into a directory of
// the test's own (found through LOCPATH, beside the system's locales) and chosen by LANG and
// LANGUAGE, as a desktop session sets them.
class CupsOnTranslatedDesktop : public ::testing::TestWithParam<Desktop> {
protected:
    static std::string locale_name() { return std::string(GetParam().locale) + ".UTF-8"; }

    // Compiles the locale; the sources come with Debian's `locales` package.
    static std::filesystem::path compile_locale(const TempDir& dir) {
        const auto result = platform::run_process(
            {"localedef", "-i", GetParam().locale, "-f", "UTF-8", (dir / locale_name()).string()},
            {}, std::chrono::seconds(120));
        if (result.exit_code != 0) {
            throw std::runtime_error("localedef could not build " + locale_name() +
                                     " (Debian package locales): " + result.standard_error);
        }
        return dir.path();
    }

    // What lpstat prints on this desktop when nothing fixes its locale.
    std::string desktop_lpstat() const {
        return platform::run_process({"lpstat", "-p"}, {}, std::chrono::seconds(30))
            .standard_output;
    }

    PrivateCupsd cupsd;
    TempDir locales;

private:
    ScopedEnv server_{"CUPS_SERVER", cupsd.server()};
    ScopedEnv locale_path_{"LOCPATH", compile_locale(locales).string() + ":/usr/lib/locale"};
    ScopedEnv all_{"LC_ALL", std::nullopt};
    ScopedEnv messages_{"LC_MESSAGES", std::nullopt};
    ScopedEnv lang_{"LANG", locale_name()};
    ScopedEnv language_{"LANGUAGE", std::string(GetParam().locale).substr(0, 2)};

protected:
    std::unique_ptr<PrinterAccess> printers = make_system_printers();
};

// Queue names outside ASCII arrive intact (UTF-8, not "?"), and the name found is the one that
// prints.
TEST_P(CupsOnTranslatedDesktop, FindsEveryQueueAndPrintsToTheNameItFound) {
    const auto output = cupsd.add_raw_queue("Caf\u00e9_Kasse");
    cupsd.add_raw_queue("Front_80mm");
    cupsd.add_raw_queue("\u30ec\u30b8_58mm");
    // The desktop's own lpstat really speaks its language, so this case tests translation.
    const std::string translated = desktop_lpstat();
    ASSERT_THAT(translated, HasSubstr(GetParam().translated_word));
    ASSERT_THAT(translated, ::testing::Not(HasSubstr("printer ")));

    // The scheduler's order for names beyond ASCII is its own; the order test is above.
    const std::vector<std::string> found = printers->discover_printers();
    ASSERT_THAT(found, ::testing::UnorderedElementsAre("Caf\u00e9_Kasse", "Front_80mm",
                                                       "\u30ec\u30b8_58mm"));
    printers->print_raw("caf\xe9 receipt\n",
                        *std::find(found.begin(), found.end(), "Caf\u00e9_Kasse"));
    EXPECT_EQ(cupsd.wait_for_output(output), "caf\xe9 receipt\n");
}

// lp's refusal reaches the page in English on every desktop.
TEST_P(CupsOnTranslatedDesktop, LpsFailureTextIsEnglish) {
    EXPECT_THAT(unknown_queue_message(*printers), HasSubstr("does not exist"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, CupsOnTranslatedDesktop,
                         ::testing::Values(Desktop{"de_DE", "Drucker"},
                                           Desktop{"ja_JP", "\u30d7\u30ea\u30f3\u30bf\u30fc"}),
                         [](const auto& desktop) { return std::string(desktop.param.locale); });

}  // namespace
}  // namespace quillbarrow::printing
