// The one reason-phrase table, which the local server's status lines and the HTTP client's
// error messages share.

#include "text/reason_phrase.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

namespace quillbarrow::text {
namespace {

TEST(ReasonPhrase, GivesTheStandardPhraseAndNothingForOtherCodes) {
    const std::vector<std::pair<int, std::string_view>> cases = {
        {100, "Continue"},
        {200, "OK"},
        {204, "No Content"},
        {308, "Permanent Redirect"},
        {404, "Not Found"},
        {413, "Payload Too Large"},  // as the local server has always sent it
        {422, "Unprocessable Content"},
        {431, "Request Header Fields Too Large"},
        {505, "HTTP Version Not Supported"},
        {511, "Network Authentication Required"},
        {0, ""},
        {99, ""},
        {299, ""},
        {418, ""},
        {599, ""},
        {1000, ""},
        {-404, ""},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace quillbarrow::text
