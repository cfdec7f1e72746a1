#include "json/value.hpp"

#include <gtest/gtest.h>

#include "json/value_text.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace json = quillbarrow::json;
using json::Array;
using json::Object;
using json::Value;

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParse, ReadsAndRewritesCompactly) {
    const std::string big_integer = "-" + std::string(400, '7');
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"null", "null"},
        {"[true, false, null]", "[true, false, null]"},
        {" \t\r\n{ }\r\n ", "{}"},
        {"[[],{},[{}]]", "[[], {}, [{}]]"},
        {big_integer, big_integer},
        {"18446744073709551616", "18446744073709551616"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"[9223372036854775807, -9223372036854775808]",
         "[9223372036854775807, -9223372036854775808]"},
        {"-0", "0"},
        {"-0.0", "-0.0"},
        {"1.0", "1.0"},
        {"1E2", "100.0"},
        {"0.1", "0.1"},
        {"2.5e-7", "2.5e-07"},
        {"1e400", "1e400"},
        {"-1E+400", "-1E+400"},
        {"[0.5e999, 17e308]", "[0.5e999, 17e308]"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"{\"z\":1,\"a\":2,\"m\":3}", "{\"z\": 1, \"a\": 2, \"m\": 3}"},
        {"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\": 3, \"b\": 2}"},
        {"{\"k\":{\"x\":1},\"k\":[2]}", "{\"k\": [2]}"},
        {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {R"("\u0001\u001F\u007f")", R"("\u0001\u001f\u007f")"},
        {"\"\x7F\"", R"("\u007f")"},
        {R"("\u00E9\u20ac")", R"("\u00e9\u20ac")"},
        {"\"caf\xC3\xA9\"", R"("caf\u00e9")"},
        {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
        {"\"\xF4\x8F\xBF\xBF\"", R"("\udbff\udfff")"},
        {"{\"\xC3\xA9\":\"\"}", R"({"\u00e9": ""})"},
    };
    for (const Case& c : cases) {
        try {
            EXPECT_EQ(json::write_compact(json::parse(c.input)), c.expected) << c.input;
        } catch (const json::ParseError& error) {
            ADD_FAILURE() << c.input << ": " << error.what();
        }
    }
}

TEST(JsonParse, KeepsIntegersApartFromDoubles) {
    const Value integer = json::parse("12");
    ASSERT_TRUE(integer.is_integer());
    EXPECT_EQ(integer.as_integer().digits, "12");

    const Value whole_double = json::parse("12.0");
    ASSERT_TRUE(whole_double.is_double());
    EXPECT_EQ(whole_double.as_double(), 12.0);

    // A huge integer stays exact even though it arrives from the parser as a double.
    const std::string digits = std::string(1, '9') + std::string(40, '0');
    ASSERT_TRUE(json::parse(digits).is_integer());
    EXPECT_EQ(json::parse(digits).as_integer().digits, digits);

    EXPECT_TRUE(std::signbit(json::parse("-0.0").as_double()));
    EXPECT_EQ(json::parse("1e400").as_double(), std::numeric_limits<double>::infinity());
    // Correctly rounded, not merely close.
    EXPECT_EQ(json::parse("2.2250738585072011e-308").as_double(), 2.2250738585072011e-308);
    EXPECT_EQ(json::parse("0.30000000000000004").as_double(), 0.30000000000000004);
    EXPECT_EQ(json::parse("[1.7976931348623157e308]").as_array()[0].as_double(),
              std::numeric_limits<double>::max());
}

TEST(JsonParse, RejectsMalformedText) {
    const std::vector<std::string> cases = {
        "",
        " ",
        "\xEF\xBB\xBF{}",  // byte-order mark
        "{} x",
        "{}{}",
        "1 2",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "[1 2]",
        "[",
        "{\"a\":",
        "tru",
        "/* note */ 1",
        "1 // note",
        "NaN",
        "Infinity",
        "-Infinity",
        "'a'",
        "01",
        "1.",
        ".5",
        "+1",
        "\"unterminated",
        "\"a\x01\"",  // raw control character
        "\"\\x\"",
        "\"\\ud800\"",  // lone surrogate escape
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xFF\"",
        "\"a\xE2\x82\"",
        "1e99999999999999999999",
        std::string("[1]\0", 4),
    };
    for (const std::string& text : cases) {
        try {
            json::parse(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const json::ParseError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Invalid JSON: ", 0), 0u) << error.what();
        }
    }
}

TEST(JsonParse, ErrorsSayWhatAndWhere) {
    const auto message = [](std::string_view text) {
        try {
            json::parse(text);
        } catch (const json::ParseError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message("[1,]"), "Invalid JSON: syntax error at offset 3");
    EXPECT_EQ(message("{\"a\":1}  x"), "Invalid JSON: unexpected text after the value at offset 9");
    EXPECT_EQ(message(""), "Invalid JSON: empty text");
    EXPECT_EQ(message(nested_arrays(json::MAX_DEPTH + 1)).rfind("Invalid JSON: too deep", 0), 0u);
}

TEST(JsonParse, NestingIsLimitedWithoutCrashing) {
    EXPECT_NO_THROW(json::parse(nested_arrays(json::MAX_DEPTH)));
    EXPECT_THROW(json::parse(nested_arrays(json::MAX_DEPTH + 1)), json::ParseError);

    std::string objects;
    for (std::size_t i = 0; i < json::MAX_DEPTH; ++i) objects += "{\"k\":";
    objects += "1" + std::string(json::MAX_DEPTH, '}');
    EXPECT_NO_THROW(json::parse(objects));
    EXPECT_THROW(json::parse("{\"k\":" + objects + "}"), json::ParseError);

    EXPECT_THROW(json::parse(std::string(1'000'000, '[')), json::ParseError);
}

TEST(JsonParse, LargeObjectKeepsOrderAndDuplicates) {
    std::string text = "{";
    for (int i = 0; i < 5000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k0\":\"last\",\"k4999\":null}";

    const Value value = json::parse(text);
    const Object& object = value.as_object();
    ASSERT_EQ(object.size(), 5000u);
    EXPECT_EQ(object.begin()->first, "k0");
    EXPECT_EQ(object.begin()->second, Value("last"));
    EXPECT_TRUE((object.end() - 1)->second.is_null());
    EXPECT_EQ(*value.find("k2500"), Value(2500));
    EXPECT_EQ((object.begin() + 2500)->first, "k2500");
    EXPECT_EQ(value.find("k5000"), nullptr);
}

// The same operations on a small object and on one past the size where lookups are indexed.
class ObjectOperations : public ::testing::TestWithParam<int> {
protected:
    Object filled() const {
        Object object;
        for (int i = 0; i < GetParam(); ++i) object.set("key" + std::to_string(i), i);
        return object;
    }
};

TEST_P(ObjectOperations, SetReplacesInPlaceAndAppendsNewKeys) {
    Object object = filled();
    object.set("key0", "replaced");
    object.set("new", true);
    object["added"];

    ASSERT_EQ(object.size(), static_cast<std::size_t>(GetParam()) + 2);
    EXPECT_EQ(object.begin()->first, "key0");
    EXPECT_EQ(*object.find("key0"), Value("replaced"));
    EXPECT_EQ((object.end() - 2)->first, "new");
    EXPECT_EQ((object.end() - 1)->first, "added");
    EXPECT_TRUE(object.find("added")->is_null());
    EXPECT_EQ(object.find("absent"), nullptr);
    for (int i = 1; i < GetParam(); ++i) {
        ASSERT_NE(object.find("key" + std::to_string(i)), nullptr) << i;
        EXPECT_EQ(*object.find("key" + std::to_string(i)), Value(i));
    }

    object["key1"] = "through operator[]";
    EXPECT_EQ(*object.find("key1"), Value("through operator[]"));
    EXPECT_EQ(object.size(), static_cast<std::size_t>(GetParam()) + 2);
}

TEST_P(ObjectOperations, CopiesAndMovesLookUpTheirOwnMembers) {
    const Object original = filled();
    Object copy = original;
    copy.set("key0", "changed");
    copy.set("extra", 1);
    EXPECT_EQ(*original.find("key0"), Value(0));
    EXPECT_EQ(original.find("extra"), nullptr);
    EXPECT_EQ(*copy.find("extra"), Value(1));

    Object assigned;
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    EXPECT_EQ(*assigned.find("key0"), Value("changed"));

    Object moved = std::move(copy);
    EXPECT_EQ(*moved.find("extra"), Value(1));
    moved.set("after move", 2);
    EXPECT_EQ(*moved.find("after move"), Value(2));

    Object move_assigned;
    move_assigned = std::move(moved);
    EXPECT_EQ(*move_assigned.find("after move"), Value(2));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ObjectOperations, ::testing::Values(3, 40));

TEST(JsonObject, InitializerListFollowsSetRules) {
    const Object object{{"a", 1}, {"b", 2}, {"a", 3}};
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin()->first, "a");
    EXPECT_EQ(*object.find("a"), Value(3));
}

TEST(JsonValue, EqualityIsOrderAndKindSensitive) {
    EXPECT_EQ(json::parse(R"({"a": [1, "x"], "b": null})"),
              Value(Object{{"a", Array{1, "x"}}, {"b", nullptr}}));
    EXPECT_NE(json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"b": 2, "a": 1})"));
    EXPECT_NE(Value(1), Value(1.0));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(false));
    EXPECT_EQ(Value(std::int64_t{-5}), json::parse("-5"));
    EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}), json::parse("18446744073709551615"));
}

// Strings, long integers, arrays and objects live outside the value: copies must own theirs,
// and empty containers, held as nothing, must still take new members.
TEST(JsonValue, CopiesOwnTheirContentsAndEmptyContainersGrow) {
    Value original =
        json::parse(R"(["text", 123456789012345678901234567890, [1], {"k": 2}, 1e400])");
    const Value copy = original;
    Array& items = original.as_array();
    items[0] = "changed";
    items[1] = 5;
    items[2].as_array().push_back(3);
    items[3].as_object().set("k", "changed");
    items[4] = 0.5;
    EXPECT_EQ(json::write_compact(copy),
              R"(["text", 123456789012345678901234567890, [1], {"k": 2}, 1e400])");
    EXPECT_EQ(json::write_compact(original), R"(["changed", 5, [1, 3], {"k": "changed"}, 0.5])");

    Value moved = std::move(original);
    EXPECT_EQ(json::write_compact(moved), R"(["changed", 5, [1, 3], {"k": "changed"}, 0.5])");
    original = copy;  // a moved-from value takes a new one
    EXPECT_EQ(original, copy);

    Value array = json::parse("[[], {}, \"\"]");
    array.as_array()[0].as_array().push_back(nullptr);
    array.as_array()[1].as_object()["new"] = true;
    EXPECT_EQ(json::write_compact(array), R"([[null], {"new": true}, ""])");
    EXPECT_TRUE(Value("").as_string().empty());
    EXPECT_TRUE(Value(Object{}).as_object().empty());

    // Integers compare by their digits however they were made.
    EXPECT_EQ(Value(json::Integer{"9223372036854775807"}), Value(INT64_MAX));
    EXPECT_EQ(Value(json::Integer{"18446744073709551615"}), Value(UINT64_MAX));
    EXPECT_NE(Value(json::Integer{"9223372036854775808"}), Value(INT64_MAX));
    EXPECT_EQ(Value(std::int64_t{-42}).as_integer().digits, "-42");
}

TEST(JsonValue, AccessorsRejectOtherKinds) {
    const Value string("text");
    EXPECT_THROW(string.as_bool(), std::logic_error);
    EXPECT_THROW(string.as_integer(), std::logic_error);
    EXPECT_THROW(string.as_double(), std::logic_error);
    EXPECT_THROW(string.as_array(), std::logic_error);
    EXPECT_THROW(string.as_object(), std::logic_error);
    EXPECT_THROW(Value(1).as_string(), std::logic_error);
    EXPECT_THROW(Value(1).as_double(), std::logic_error);
    EXPECT_EQ(string.find("key"), nullptr);
    EXPECT_EQ(Value(Array{}).find("key"), nullptr);
}

Value sample() {
    return Object{
        {"server_url", "https://pos.example"},
        {"nested", Object{{"list", Array{1, 2.5, Array{}, Object{}}}, {"flag", false}}},
        {"empty", Object{}},
        {"printer_name",
         "K\xC3\xBC"
         "che \xF0\x9F\x96\xA8"},
        {"none", nullptr},
    };
}

TEST(JsonWrite, CompactForm) {
    EXPECT_EQ(json::write_compact(sample()),
              R"({"server_url": "https://pos.example", "nested": {"list": [1, 2.5, [], {}], )"
              R"("flag": false}, "empty": {}, "printer_name": "K\u00fcche \ud83d\udda8", )"
              R"("none": null})");
}

TEST(JsonWrite, IndentedForm) {
    const std::string expected =
        "{\n"
        "  \"server_url\": \"https://pos.example\",\n"
        "  \"nested\": {\n"
        "    \"list\": [\n"
        "      1,\n"
        "      2.5,\n"
        "      [],\n"
        "      {}\n"
        "    ],\n"
        "    \"flag\": false\n"
        "  },\n"
        "  \"empty\": {},\n"
        "  \"printer_name\": \"K\\u00fcche \\ud83d\\udda8\",\n"
        "  \"none\": null\n"
        "}";
    EXPECT_EQ(json::write_indented(sample()), expected);

    std::string crlf;
    for (char c : expected) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(json::write_indented(sample(), "\r\n"), crlf);

    EXPECT_EQ(json::write_indented(Object{}), "{}");
    EXPECT_EQ(json::write_indented(Array{}), "[]");
    EXPECT_EQ(json::write_indented(Value("x")), "\"x\"");
    EXPECT_EQ(json::write_indented(Array{1}), "[\n  1\n]");
}

TEST(JsonWrite, BothFormsReadBackToTheSameValue) {
    EXPECT_EQ(json::parse(json::write_compact(sample())), sample());
    EXPECT_EQ(json::parse(json::write_indented(sample())), sample());
    EXPECT_EQ(json::parse(json::write_indented(sample(), "\r\n")), sample());
}

TEST(JsonWrite, NumbersAndSpecialDoubles) {
    // Infinities and NaN made in code have no text to stand for them: they become null, so the
    // output stays JSON.
    const Array numbers{12.0,
                        1e16,
                        0.00001,
                        -0.0,
                        Value(json::Integer{"-123456789012345678901234567890"}),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        std::nan("")};
    EXPECT_EQ(json::write_compact(numbers),
              "[12.0, 1e+16, 1e-05, -0.0, -123456789012345678901234567890, null, null, null]");
    EXPECT_NO_THROW(json::parse(json::write_indented(numbers)));
}

// A configuration or a job that holds 1e400 once made the connector write Infinity, which no
// JSON reader accepts, so its own next read of the file failed.
TEST(JsonWrite, NumbersBeyondTheDoubleRangeGoBackAsTheyCame) {
    const std::string text = R"({"x": 1e400, "y": -2.5E+999, "tiny": 1e-400, "n": 7})";
    const Value value = json::parse(text);
    EXPECT_EQ(json::write_compact(value), R"({"x": 1e400, "y": -2.5E+999, "tiny": 0.0, "n": 7})");
    EXPECT_EQ(json::write_indented(value, "\r\n"),
              "{\r\n  \"x\": 1e400,\r\n  \"y\": -2.5E+999,\r\n  \"tiny\": 0.0,\r\n  \"n\": 7\r\n}");

    // Read as the infinities they stand for, with their text kept through copies and re-reads.
    const Value& x = *value.find("x");
    ASSERT_TRUE(x.is_double());
    EXPECT_EQ(x.as_double(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(value.find("y")->as_double(), -std::numeric_limits<double>::infinity());
    ASSERT_NE(x.out_of_range_text(), nullptr);
    EXPECT_EQ(*x.out_of_range_text(), "1e400");
    EXPECT_EQ(value.find("tiny")->out_of_range_text(), nullptr);
    const Value copy = value;
    EXPECT_EQ(json::write_compact(json::parse(json::write_indented(copy))),
              json::write_compact(value));

    // Where a receipt or a setting shows such a number as text, it reads "inf".
    EXPECT_EQ(json::text_of(&x), "inf");
    EXPECT_EQ(json::text_of(value.find("y")), "-inf");
}

TEST(JsonWrite, EscapesEveryCharacterOutsidePrintableAscii) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain ~ text", R"("plain ~ text")"},
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\0\x1f\x7f", 3), R"("\u0000\u001f\u007f")"},
        {"\xC2\x85\xEF\xBF\xBF", R"("\u0085\uffff")"},
        {"\xF0\x90\x80\x80", R"("\ud800\udc00")"},
        // Bytes that aren't UTF-8 never reach the output as they are.
        {"a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"\xE2\x82", R"("\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::write_compact(Value(c.text)), c.expected);
        EXPECT_EQ(json::write_indented(Object{{c.text, c.text}}),
                  "{\n  " + c.expected + ": " + c.expected + "\n}");
    }
}

}  // namespace
