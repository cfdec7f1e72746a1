// Errors with a kind, and with_kind at the edge of a layer whose every failure is of one kind.

#include "error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cloud/http_client.hpp"

namespace quillbarrow {
namespace {

TEST(WithKind, GivesAKindOnlyToFailuresThatLackOne) {
    EXPECT_EQ(with_kind(ErrorKind::printer, [] { return 7; }), 7);

    try {
        with_kind(ErrorKind::printer, [] { throw std::runtime_error("lp failed"); });
        FAIL() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::printer);
        EXPECT_STREQ(error.what(), "lp failed");
        EXPECT_FALSE(error.code());
    }

    // The system's error stays, with the message as it was.
    const std::system_error refused(std::make_error_code(std::errc::connection_refused), "connect");
    try {
        with_kind(ErrorKind::service, [&] { throw refused; });
        FAIL() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::service);
        EXPECT_STREQ(error.what(), refused.what());
        EXPECT_EQ(error.code(), std::errc::connection_refused);
    }

    // A failure that has a kind keeps it and its own type, which callers may catch by.
    try {
        with_kind(ErrorKind::service, [] { throw cloud::HttpStatusError(404, "Not Found"); });
        FAIL() << "nothing thrown";
    } catch (const cloud::HttpStatusError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::service);
        EXPECT_EQ(error.status(), 404);
    }
    try {
        with_kind(ErrorKind::service,
                  [] { throw Error(ErrorKind::bad_request, "Unsupported URL scheme"); });
        FAIL() << "nothing thrown";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::bad_request);
    }

    // Running out of memory is no printer's fault.
    EXPECT_THROW(with_kind(ErrorKind::printer, [] { throw std::bad_alloc(); }), std::bad_alloc);
}

}  // namespace
}  // namespace quillbarrow
