// Network receipt printers printed to over TCP, against the printer simulator on loopback ports
// chosen at run time: what goes over the wire, each state the printer reports, and every way a
// print can fail before, during and after the receipt's bytes.

#include "printing/transport/tcp_printers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "printing/transport/escpos_status.hpp"
#include "printing/transport/print_receipt.hpp"
#include "support/escpos_printer_simulator.hpp"
#include "support/eventually.hpp"
#include "support/failure_of.hpp"

namespace quillbarrow::printing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using testing::EscposPrinterSimulator;
using testing::failure_of;
using ::testing::HasSubstr;
using Switches = EscposPrinterSimulator::Switches;

// Expected wire traffic is built from this, since a print that runs to its end sends these bytes
// once before the receipt and once after it. Holding them as a std::string lets the tests join
// them to receipt text with + and take their size.
const std::string REQUESTS(escpos_status::REQUESTS);

// Short limits, so that every failure here ends in well under a second.
TcpTimeouts short_timeouts() {
    // Several tests expect these numbers inside failure messages: 300 ms for a stalled write, 100
    // ms for a print's lookup and 300 ms for a lookup in a listing. Changing a limit here means
    // changing those texts too.
    TcpTimeouts timeouts;
    timeouts.connect = 2000ms;
    timeouts.answer = 300ms;
    timeouts.write_stall = 300ms;
    timeouts.lookup = 100ms;
    timeouts.listing = 300ms;
    // With zero, a listing asks the printer again instead of reusing the state it last learned.
    // Tests about reuse raise this to an hour.
    timeouts.state_refresh = 0ms;
    return timeouts;
}

// A port on 127.0.0.1 that nothing listens on: bound, then closed again.
std::uint16_t closed_port() {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port. The port number is read before the acceptor is
    // destroyed on return, which is what closes the port.
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Returns exactly size bytes, the same ones on each call, so a test can compare what arrived with
// what it sent.
std::string receipt_bytes(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    // Every byte value, but never DLE EOT, which a printer would answer.
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        // 7 and 251 share no factor, so 251 successive bytes take each value from 0 to 250 once: i
        // = 1 gives 7, and i = 36 gives 252 % 251 = 1. At i = 74 the result is 518 % 251 = 16,
        // which is DLE, and the next line puts 'x' in its place. A period of 251 does not line up
        // with power-of-two buffer sizes, so a lost or repeated block shows up in a comparison.
        const char c = static_cast<char>(i * 7 % 251);
        bytes += c == '\x10' ? 'x' : c;
    }
    return bytes;
}

// Holds the printer list that the code under test reads through a callback. A test normally starts
// a simulator, lists it with use(), builds the printers with make() and then prints or asks for
// states. Because the list is fetched by callback and not handed over once, use() may also be
// called after make() to change what is listed. Simulators are declared before the printers in
// each test, so they are destroyed after them.
class TcpPrintersTest : public ::testing::Test {
protected:
    void use(std::vector<NetworkPrinter> list) {
        std::lock_guard lock(mutex);
        printers_listed = std::move(list);
    }
    // The port comes from the running simulator, so the simulator must exist first. The drawer
    // field keeps its default; a test that wants a drawer sets it on the returned value.
    NetworkPrinter on(const EscposPrinterSimulator& simulator, std::string name = "Kitchen") {
        return {std::move(name), "127.0.0.1", simulator.port()};
    }
    // The callback captures this fixture, so the returned object must not outlive the test. By
    // default host names go to the system's lookup; tests that use names pass their own function
    // instead.
    std::unique_ptr<PrinterAccess> make(TcpTimeouts timeouts = short_timeouts(),
                                        HostLookup::Resolve resolve = HostLookup::system_resolve) {
        return make_tcp_printers(
            [this] {
                // Some tests print from several threads at once, so the callback may run on a
                // thread other than the test's. The list is copied while the lock is held, and the
                // caller works on its own copy.
                std::lock_guard lock(mutex);
                return printers_listed;
            },
            timeouts, std::move(resolve));
    }
    // Each call runs a whole listing, so it may open a connection to every listed printer; tests
    // that count connections depend on that. A missing name marks the test as failed and yields a
    // default state, so the caller's later checks still run.
    PrinterState state_of(PrinterAccess& printers, const std::string& name) {
        for (PrinterState& state : printers.printer_states()) {
            if (state.name == name) return state;
        }
        ADD_FAILURE() << name << " is not listed";
        return {};
    }

    // Guards printers_listed, which use() writes and the callback given to make_tcp_printers
    // reads.
    std::mutex mutex;
    std::vector<NetworkPrinter> printers_listed;
};

TEST_F(TcpPrintersTest, TheReceiptArrivesUnchangedBetweenTwoStatusRequests) {
    EscposPrinterSimulator simulator;
    use({on(simulator)});
    const auto printers = make();
    EXPECT_THAT(printers->discover_printers(), ElementsAre("Kitchen"));
    // One byte is the smallest receipt with content; 300 * 1024 is 307200 bytes, too many to rely
    // on a single write or read carrying them all.
    for (const std::size_t size : {std::size_t{1}, std::size_t{300} * 1024}) {
        SCOPED_TRACE(size);
        const std::string data = receipt_bytes(size);
        const Submission submission = printers->print_raw(data, std::string("Kitchen"));
        EXPECT_TRUE(submission.printed);
        EXPECT_EQ(submission.bytes, data.size());
        EXPECT_EQ(submission.system_job, "");
        EXPECT_EQ(submission.message, "");
        // The simulator records bytes at its own end of the connection, so the test polls for the
        // full length before comparing: the receipt plus one set of requests on either side.
        ASSERT_TRUE(testing::eventually([&] {
            return simulator.connections().back().size() == data.size() + 2 * REQUESTS.size();
        }));
        // EXPECT_TRUE on a comparison keeps a mismatch from printing two strings of 300 KB, as
        // EXPECT_EQ would.
        EXPECT_TRUE(simulator.connections().back() == REQUESTS + data + REQUESTS);
    }
}

TEST_F(TcpPrintersTest, EachStateTheListingReportsInWords) {
    const std::uint16_t nobody = closed_port();
    const struct {
        const char* what;
        Switches switches;
        PrinterCondition condition;
        std::string message;  // "@" stands for the printer's address
    } cases[] = {
        {"ready", {}, PrinterCondition::ready, ""},
        {"near end", {.paper_near_end = true}, PrinterCondition::ready, "Paper near end"},
        {"paper out", {.paper_out = true}, PrinterCondition::error, "Out of paper"},
        {"cover open", {.cover_open = true}, PrinterCondition::error, "Cover open"},
        {"feed button", {.feed_button = true}, PrinterCondition::error, "Paper feed button held"},
        {"cutter", {.cutter_error = true}, PrinterCondition::error, "Cutter error"},
        {"unrecoverable",
         {.unrecoverable_error = true},
         PrinterCondition::error,
         "Unrecoverable error"},
        {"silent", {.silent = true}, PrinterCondition::offline, "No answer from @"},
        // Slower than the listing's limit.
        {"slow", {.answer_delay = 2000ms}, PrinterCondition::offline, "No answer from @"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator per case means a new port and no switches or connections left from the
        // case before.
        EscposPrinterSimulator simulator(c.switches);
        use({on(simulator)});
        const auto printers = make();
        const PrinterState state = state_of(*printers, "Kitchen");
        EXPECT_EQ(state.condition, c.condition);
        std::string message = c.message;
        // The port is known only once the simulator runs, so the address is filled in here.
        // Messages without "@" are compared as they stand.
        if (const auto at = message.find('@'); at != std::string::npos) {
            message.replace(at, 1, simulator.address());
        }
        EXPECT_EQ(state.message, message);
        // An ASSERT, because the next lines dereference the optional.
        ASSERT_TRUE(state.direct.has_value());
        EXPECT_EQ(state.direct->host, "127.0.0.1");
        EXPECT_EQ(state.direct->port, simulator.port());
        EXPECT_EQ(state.drawer_open, std::nullopt);
    }
    // Nothing listening: the system's reason follows.
    use({{"Kitchen", "127.0.0.1", nobody}});
    // The temporary from make() lives until the end of this full expression, long enough for the
    // listing to finish.
    const PrinterState refused = state_of(*make(), "Kitchen");
    EXPECT_EQ(refused.condition, PrinterCondition::offline);
    // Only the part up to the opening parenthesis is compared, as the text after it is the
    // system's own wording and differs between platforms.
    EXPECT_THAT(refused.message,
                HasSubstr("No answer from 127.0.0.1:" + std::to_string(nobody) + " ("));
}

TEST_F(TcpPrintersTest, AListingAsksEveryPrinterAtOnceSoAnOfflineOneDelaysNoOther) {
    EscposPrinterSimulator ready;
    std::vector<std::unique_ptr<EscposPrinterSimulator>> silent;
    std::vector<NetworkPrinter> list;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<EscposPrinterSimulator>(Switches{.silent = true}));
        list.push_back(on(*silent.back(), "Silent " + std::to_string(i)));
    }
    // The answering printer stands last, behind four that use up the whole limit. Asked one by
    // one, it would be reached only after four time-outs of 300 ms, or 1200 ms.
    list.push_back(on(ready, "Counter"));
    use(list);
    const auto printers = make();
    const std::vector<PrinterState> states = printers->printer_states();
    // An ASSERT, because the checks below index states up to 4.
    ASSERT_EQ(states.size(), list.size());
    // In the list's order, whatever answered first.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i].name, "Silent " + std::to_string(i));
        EXPECT_EQ(states[i].condition, PrinterCondition::offline);
    }
    EXPECT_EQ(states[4].name, "Counter");
    EXPECT_EQ(states[4].condition, PrinterCondition::ready);
    // Every silent printer's connection was open while each of the others was: they were asked
    // together, each within the one limit, not one after another's time-out.
    std::vector<EscposPrinterSimulator::Lifetime> lifetimes;
    for (const auto& simulator : silent) {
        // A connection may still be closing when the listing returns. Waiting until ended is set
        // makes the dereference in the comparison below valid.
        ASSERT_TRUE(testing::eventually([&] {
            const auto seen = simulator->lifetimes();
            return seen.size() == 1 && seen[0].ended.has_value();
        }));
        lifetimes.push_back(simulator->lifetimes()[0]);
    }
    // Two spans overlap when each begins before the other ends, and the double loop checks both
    // directions for each pair. Had the second printer been asked only after the first one's
    // time-out, its accepted time would be later than the first one's ended time and the check
    // would fail.
    for (const auto& a : lifetimes) {
        for (const auto& b : lifetimes) EXPECT_LT(a.accepted, *b.ended);
    }
}

TEST_F(TcpPrintersTest, APrinterOutOfPaperFailsThePrintBeforeAnyByteOfIt) {
    EscposPrinterSimulator simulator({.paper_out = true});
    use({on(simulator)});
    const auto printers = make();
    EXPECT_EQ(failure_of([&] { printers->print_raw("receipt", std::string("Kitchen")); }),
              "Out of paper");
    // The entry at index 0 has to exist before the next wait reads it.
    ASSERT_TRUE(testing::eventually([&] { return simulator.connection_count() == 1; }));
    // The connection ended with the requests alone.
    ASSERT_TRUE(testing::eventually([&] { return simulator.lifetimes()[0].ended.has_value(); }));
    EXPECT_EQ(simulator.connections()[0], REQUESTS);
}

TEST_F(TcpPrintersTest, EveryFailureOfAPrintSaysHowFarItGot) {
    const std::uint16_t nobody = closed_port();
    // More than the system's buffers on both ends hold, so that a printer that stops reading
    // stalls the writes.
    const std::string data = receipt_bytes(32 * 1024 * 1024);
    struct Case {
        const char* what;
        std::optional<Switches> switches;  // none: nothing listens
        const char* opening;               // what the message starts with; "@" is the address
        const char* detail;                // what it says further on
    };
    // The counts of bytes sent are left out of the expected texts, because they depend on how much
    // the system's buffers took before the stall or reset. In the last case the simulator closes
    // after the status requests and 10000 bytes of the receipt.
    const Case cases[] = {
        {"silent", Switches{.silent = true}, "No answer from @", ""},
        {"refused", std::nullopt, "No answer from @ (", ""},
        {"cover open", Switches{.cover_open = true}, "Cover open", ""},
        // Takes the requests and then nothing: the writes stall and end at their limit.
        {"stalls", Switches{.stall_after_status = true},
         "The receipt did not reach @: ", "bytes sent (the printer took no data for 300 ms)"},
        // Closes with a reset once it has part of the receipt.
        {"closes mid-job", Switches{.close_after = REQUESTS.size() + 10000},
         "The receipt did not reach @: ", " of 33554432 bytes sent ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared outside the if so that the simulator lives through the print. It stays empty
        // for the refused case, which uses the closed port instead.
        std::optional<EscposPrinterSimulator> simulator;
        if (c.switches) simulator.emplace(*c.switches);
        const std::uint16_t port = simulator ? simulator->port() : nobody;
        use({{"Kitchen", "127.0.0.1", port}});
        const auto printers = make();
        std::string opening = c.opening;
        if (const auto at = opening.find('@'); at != std::string::npos) {
            opening.replace(at, 1, "127.0.0.1:" + std::to_string(port));
        }
        const std::string failure =
            failure_of([&] { printers->print_raw(data, std::string("Kitchen")); });
        EXPECT_TRUE(failure.starts_with(opening)) << failure;
        EXPECT_THAT(failure, HasSubstr(c.detail));
        // Where the opening holds no "(" and no detail is given, the opening is the whole message
        // and is compared exactly. That covers "silent" and "cover open"; "refused" ends in the
        // system's reason and is checked by its start alone. An empty detail matches any text in
        // the check above.
        if (std::string_view(c.opening).find('(') == std::string_view::npos &&
            std::string_view(c.detail).empty()) {
            EXPECT_EQ(failure, opening);
        }
    }
}

// A step that fails ends the print then, whatever its limit: the limits here are an hour, so
// a deadline left running after the failure would hold the print until the test times out.
TEST_F(TcpPrintersTest, AFailedStepEndsThePrintWithoutWaitingForItsLimit) {
    TcpTimeouts timeouts = short_timeouts();
    timeouts.connect = 1h;
    timeouts.answer = 1h;
    timeouts.write_stall = 1h;
    const std::string data = receipt_bytes(1024 * 1024);
    // A reset while the status is asked, and one half-way through the receipt.
    for (const std::size_t close_after : {std::size_t{1}, REQUESTS.size() + 10000}) {
        SCOPED_TRACE(close_after);
        EscposPrinterSimulator simulator(Switches{.close_after = close_after});
        use({{"Kitchen", "127.0.0.1", simulator.port()}});
        const auto printers = make(timeouts);
        EXPECT_THAT(failure_of([&] { printers->print_raw(data, std::string("Kitchen")); }),
                    HasSubstr("127.0.0.1:" + std::to_string(simulator.port())));
    }
}

TEST_F(TcpPrintersTest, AFaultReportedAfterTheReceiptFailsThePrint) {
    // The paper runs out while the receipt prints: the status after it says so.
    EscposPrinterSimulator simulator;
    // The switch takes effect once the first status has been answered, so the check before the
    // receipt finds nothing wrong and only the one after it sees the fault.
    simulator.set_after_first_status({.paper_out = true});
    use({on(simulator)});
    TcpTimeouts timeouts = short_timeouts();
    // With an hour's refresh, the listing at the end answers from what the print learned. It shows
    // the plain state, without the words about the receipt that the print's failure adds.
    timeouts.state_refresh = 1h;
    const auto printers = make(timeouts);
    EXPECT_EQ(failure_of([&] { printers->print_raw("receipt", std::string("Kitchen")); }),
              "Out of paper after the receipt was sent");
    EXPECT_EQ(simulator.connections()[0], REQUESTS + "receipt" + REQUESTS);
    EXPECT_EQ(state_of(*printers, "Kitchen").message, "Out of paper");
}

TEST_F(TcpPrintersTest, WhileAPrintIsUnderWayTheListingDoesNotConnect) {
    // The delay holds the print in its first status request while the listing runs. It is below
    // the 2000 ms answer limit set here, so the print succeeds, and below the listing's 300 ms, so
    // the later listing can still get its answer.
    EscposPrinterSimulator simulator({.answer_delay = 200ms});
    use({on(simulator)});
    TcpTimeouts timeouts = short_timeouts();
    timeouts.answer = 2000ms;
    const auto printers = make(timeouts);
    auto print = std::async(std::launch::async,
                            [&] { return printers->print_raw("receipt", std::string("Kitchen")); });
    // Without this wait the listing could run before the print had begun, and would then connect
    // to the printer itself.
    ASSERT_TRUE(testing::eventually([&] { return simulator.connection_count() == 1; }));
    const PrinterState during = state_of(*printers, "Kitchen");
    EXPECT_EQ(during.condition, PrinterCondition::printing);
    EXPECT_EQ(simulator.connection_count(), 1u);
    EXPECT_TRUE(print.get().printed);
    EXPECT_EQ(state_of(*printers, "Kitchen").condition, PrinterCondition::ready);
    // The second connection is the last listing's: the refresh is zero and no print is under way
    // any more, so it asks the printer.
    EXPECT_EQ(simulator.connection_count(), 2u);
}

TEST_F(TcpPrintersTest, PrintsToOnePrinterTakeTurnsOnOneConnection) {
    // The delay makes each print last long enough that the four, started together, would overlap
    // if nothing held them apart.
    EscposPrinterSimulator simulator({.answer_delay = 50ms});
    use({on(simulator)});
    TcpTimeouts timeouts = short_timeouts();
    timeouts.answer = 2000ms;
    const auto printers = make(timeouts);
    std::vector<std::future<Submission>> prints;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value because the loop changes it while the threads run. By reference,
        // several prints could send the same number.
        prints.push_back(std::async(std::launch::async, [&, i] {
            return printers->print_raw("receipt " + std::to_string(i), std::string("Kitchen"));
        }));
    }
    for (auto& print : prints) EXPECT_TRUE(print.get().printed);
    // Each connection holds one whole receipt between its status requests: none overlapped.
    const std::vector<std::string> connections = simulator.connections();
    // One connection per print. The order in which the prints took their turns is not checked.
    ASSERT_EQ(connections.size(), 4u);
    for (const std::string& bytes : connections) {
        EXPECT_TRUE(bytes.starts_with(REQUESTS + "receipt ") && bytes.ends_with(REQUESTS)) << bytes;
        // 9 is "receipt " with its 8 characters plus one digit, which holds while the loop above
        // starts no more than ten prints.
        EXPECT_EQ(bytes.size(), 2 * REQUESTS.size() + 9);
    }
}

TEST_F(TcpPrintersTest, AStateIsReusedUntilItIsOlderThanTheRefresh) {
    EscposPrinterSimulator simulator;
    use({on(simulator)});
    TcpTimeouts timeouts = short_timeouts();
    timeouts.state_refresh = 1h;
    const auto printers = make(timeouts);
    EXPECT_EQ(state_of(*printers, "Kitchen").condition, PrinterCondition::ready);
    // The printer's real state now differs from the stored one, so the "ready" expected next can
    // only come from the stored state.
    simulator.set({.paper_out = true});
    EXPECT_EQ(state_of(*printers, "Kitchen").condition, PrinterCondition::ready);
    EXPECT_EQ(simulator.connection_count(), 1u);
    // A print asks afresh, and what it learns is the state from then on.
    EXPECT_EQ(failure_of([&] { printers->print_raw("x", std::string("Kitchen")); }),
              "Out of paper");
    const PrinterState after = state_of(*printers, "Kitchen");
    EXPECT_EQ(after.condition, PrinterCondition::error);
    EXPECT_EQ(after.message, "Out of paper");
    // The first listing opened one connection and the print the other. The listings in between and
    // after were answered without connecting.
    EXPECT_EQ(simulator.connection_count(), 2u);
}

TEST_F(TcpPrintersTest, TheDrawerIsShownOnlyWhereOneIsConnected) {
    EscposPrinterSimulator simulator;
    // Both entries lead to the same simulator and differ only in name and drawer flag, so a
    // difference in drawer_open comes from the setting and not from the printer's answer.
    NetworkPrinter with_drawer = on(simulator, "Counter");
    with_drawer.drawer = true;
    use({with_drawer, on(simulator, "Kitchen")});
    const auto printers = make();
    // The refresh is zero, so the second round asks again and sees the changed signal. A high
    // signal gives drawer_open false, a low one true.
    for (const bool signal_high : {false, true}) {
        simulator.set({.drawer_signal_high = signal_high});
        const std::vector<PrinterState> states = printers->printer_states();
        ASSERT_EQ(states.size(), 2u);
        // The drawer's switch pulls the signal low while it is open.
        EXPECT_EQ(states[0].drawer_open, !signal_high);
        EXPECT_EQ(states[1].drawer_open, std::nullopt);
        EXPECT_EQ(states[0].condition, PrinterCondition::ready);
    }
}

TEST_F(TcpPrintersTest, AHostNameIsLookedUpWithinItsLimitAndTheLastAddressKept) {
    EscposPrinterSimulator simulator;
    use({{"Kitchen", "kitchen-printer.test", simulator.port()}});
    // The lookup stands in for the system's: no test asks a name server.
    std::mutex lookup_mutex;
    std::condition_variable lookup_changed;
    bool answer = true;
    bool hang = false;
    int lookups = 0;
    const auto printers = make(short_timeouts(), [&](const std::string& host) {
        std::unique_lock lock(lookup_mutex);
        ++lookups;
        EXPECT_EQ(host, "kitchen-printer.test");
        // Waiting releases the mutex, so the test can still lock it and change the flags while a
        // lookup hangs here.
        lookup_changed.wait(lock, [&] { return !hang; });
        if (!answer) throw std::runtime_error("Host not found");
        return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("127.0.0.1")};
    });
    EXPECT_TRUE(printers->print_raw("one", std::string("Kitchen")).printed);

    // The name server is gone: the address the last lookup gave still prints.
    {
        std::lock_guard lock(lookup_mutex);
        answer = false;
    }
    // The lookup now throws, so this print can succeed only with the address kept from the first
    // one.
    EXPECT_TRUE(printers->print_raw("two", std::string("Kitchen")).printed);
    // A lookup that hangs is waited for only up to its limit.
    {
        std::lock_guard lock(lookup_mutex);
        hang = true;
    }
    // The lookup is given 100 ms and then left waiting, and the print goes on with the kept
    // address.
    EXPECT_TRUE(printers->print_raw("three", std::string("Kitchen")).printed);
    {
        std::lock_guard lock(lookup_mutex);
        // Lets the lookup left over from the third print finish. Answer is still false, so it
        // wakes up and throws.
        hang = false;
    }
    lookup_changed.notify_all();
    // Each of the three prints reached the simulator on a connection of its own.
    EXPECT_EQ(simulator.connection_count(), 3u);

    // Without an earlier answer, the print fails with the lookup's reason.
    use({{"Bar", "bar-printer.test", simulator.port()}});
    {
        std::lock_guard lock(lookup_mutex);
        answer = false;
    }
    // A separate object, with no address kept from earlier prints. The lambda states its return
    // type because its body only throws, from which the compiler would deduce void.
    const auto fresh =
        make(short_timeouts(), [&](const std::string&) -> std::vector<boost::asio::ip::address> {
            throw std::runtime_error("Host not found");
        });
    EXPECT_EQ(failure_of([&] { fresh->print_raw("four", std::string("Bar")); }),
              "Cannot find bar-printer.test: Host not found");
    EXPECT_EQ(state_of(*fresh, "Bar").message, "Cannot find bar-printer.test: Host not found");
    // Neither the print nor the listing connected, although the simulator was running on the
    // listed port: without an address there is nothing to connect to.
    EXPECT_EQ(simulator.connection_count(), 3u);
}

TEST_F(TcpPrintersTest, ALookupThatHangsFailsAtItsLimit) {
    use({{"Kitchen", "kitchen-printer.test", 9100}});
    std::mutex lookup_mutex;
    std::condition_variable released;
    bool release = false;
    const auto printers = make(short_timeouts(), [&](const std::string&) {
        std::unique_lock lock(lookup_mutex);
        // Blocks each lookup until the end of the test, so the results checked below come from the
        // limits alone and port 9100 is not contacted.
        released.wait(lock, [&] { return release; });
        return std::vector<boost::asio::ip::address>{};
    });
    EXPECT_EQ(failure_of([&] { printers->print_raw("x", std::string("Kitchen")); }),
              "Cannot find kitchen-printer.test: the lookup took longer than 100 ms");
    // In a listing the lookups share its limit: the second name, which the first left no time,
    // is said to have taken longer than the listing's limit too.
    use({{"Kitchen", "kitchen-printer.test", 9100}, {"Bar", "bar-printer.test", 9100}});
    // Each pass runs a new listing of both names. Only the end of the message is compared, since
    // its beginning names the host.
    for (const char* name : {"Kitchen", "Bar"}) {
        EXPECT_THAT(state_of(*printers, name).message,
                    EndsWith(": the lookup took longer than 300 ms"));
    }
    {
        std::lock_guard lock(lookup_mutex);
        // More than one lookup may still be waiting on these locals, so all of them are woken
        // before the test leaves scope.
        release = true;
    }
    released.notify_all();
}

TEST_F(TcpPrintersTest, NoNameNoInvoiceNoStranger) {
    EscposPrinterSimulator simulator;
    use({on(simulator)});
    const auto printers = make();
    EXPECT_EQ(failure_of([&] { printers->print_raw("x", std::nullopt); }), "No printer selected");
    EXPECT_EQ(failure_of([&] { printers->print_raw("x", std::string("Bar")); }),
              "No network printer is named Bar");
    // The paper width decides the refusal here; the empty item list plays no part in the expected
    // message.
    const json::Value invoice = json::Object{{"paper_width", "A4"}, {"items", json::Array{}}};
    EXPECT_EQ(failure_of([&] { print_receipt(*printers, invoice, std::string("Kitchen")); }),
              "A4 invoices can't be printed on \"Kitchen\": it takes receipts only");
    // All three refusals came before any connection, even the last one, which names a printer that
    // is listed and running.
    EXPECT_EQ(simulator.connection_count(), 0u);
}

TEST(PrinterHost, AddressesAndHostNamesByTheirSyntaxAlone) {
    const struct {
        const char* text;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"192.0.2.10", "192.0.2.10"},
        {" 192.0.2.10 ", "192.0.2.10"},
        {"2001:db8::10", "2001:db8::10"},
        {"[2001:db8::10]", "2001:db8::10"},
        {"kitchen", "kitchen"},
        {"Kitchen-Printer.local", "Kitchen-Printer.local"},
        {"printer1.shop.example.", "printer1.shop.example."},
        {"192.0.2.300", nullptr},
        {"10.0.0", nullptr},
        {"010.0.0.1", nullptr},
        {"10.0.0.1.", nullptr},
        {"fe80::1%eth0", nullptr},
        {"2001:db8::10::1", nullptr},
        {"", nullptr},
        {"kitchen printer", nullptr},
        {"-kitchen", nullptr},
        {"kitchen-", nullptr},
        {"kitchen..local", nullptr},
        {"kitchen_printer", nullptr},
        {"192.0.2.10:9100", nullptr},
        {"http://192.0.2.10", nullptr},
        {"[192.0.2.10]", nullptr},
        {"k\xc3\xbc"
         "che",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> stored = printer_host(c.text);
        if (c.stored == nullptr) {
            EXPECT_EQ(stored, std::nullopt);
        } else {
            // Wrapped in std::string so that the optional is compared by content.
            EXPECT_EQ(stored, std::string(c.stored));
        }
    }
    // A label of a DNS name holds at most 63 characters, so 64 is refused and 63 accepted.
    EXPECT_FALSE(printer_host(std::string(64, 'a') + ".local"));
    EXPECT_TRUE(printer_host(std::string(63, 'a') + ".local"));
    EXPECT_EQ(printer_address("192.0.2.10", 9100), "192.0.2.10:9100");
    // An IPv6 address contains colons itself, so brackets are needed to mark where the port
    // begins.
    EXPECT_EQ(printer_address("2001:db8::10", 9100), "[2001:db8::10]:9100");
}

}  // namespace
}  // namespace quillbarrow::printing
