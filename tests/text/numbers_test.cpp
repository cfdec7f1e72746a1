#include "text/numbers.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using quillbarrow::text::fixed2;
using quillbarrow::text::grouped_fixed2;
using quillbarrow::text::quantity_text;
using quillbarrow::text::shortest_double;

constexpr double INF = std::numeric_limits<double>::infinity();
const double NOT_A_NUMBER = std::nan("");

// The exact decimal value of the double nearest 1e300.
const std::string EXACT_1E300 =
    "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
    "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
    "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
    "8115669472196386865459400540160";

struct Case {
    double value;
    std::string expected;
};

void expect_all(std::string (*format)(double), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.value), c.expected) << "value " << shortest_double(c.value);
    }
}

TEST(ShortestDouble, FixedInsideTheExponentRangeElseScientific) {
    expect_all(shortest_double, {
                                    {12.0, "12.0"},
                                    {0.1, "0.1"},
                                    {-2.5, "-2.5"},
                                    {0.0, "0.0"},
                                    {-0.0, "-0.0"},
                                    {0.30000000000000004, "0.30000000000000004"},
                                    {1.0 / 3, "0.3333333333333333"},
                                    {123456789.125, "123456789.125"},
                                    {0.0001, "0.0001"},
                                    {1e15, "1000000000000000.0"},
                                    {9999999999999998.0, "9999999999999998.0"},
                                    {1234.5e10, "12345000000000.0"},
                                    {1e16, "1e+16"},
                                    {1.5e20, "1.5e+20"},
                                    {0.00001, "1e-05"},
                                    {9.900000000000001e-05, "9.900000000000001e-05"},
                                    {123e-7, "1.23e-05"},
                                    {1e100, "1e+100"},
                                    {5e-324, "5e-324"},
                                    {1.7976931348623157e308, "1.7976931348623157e+308"},
                                    {INF, "inf"},
                                    {-INF, "-inf"},
                                    {NOT_A_NUMBER, "nan"},
                                    {-NOT_A_NUMBER, "nan"},
                                });
}

TEST(ShortestDouble, EveryFiniteDoubleReadsBack) {
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) continue;
        const std::string text = shortest_double(value);
        double read = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), read);
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::memcmp(&read, &value, sizeof value), 0) << text;
    }
}

TEST(Fixed2, RoundsTheExactBinaryValueWithTiesToEven) {
    expect_all(fixed2, {
                           {0.125, "0.12"},  // exact tie, down to even
                           {0.375, "0.38"},  // exact tie, up to even
                           {2.675, "2.67"},  // just below the tie in binary
                           {-2.675, "-2.67"},
                           {0.005, "0.01"},  // just above the tie in binary
                           {1.005, "1.00"},
                           {0.045, "0.04"},
                           {1.115, "1.11"},
                           {-1.5, "-1.50"},
                           {0.0, "0.00"},
                           {-0.0, "-0.00"},
                           {-0.001, "-0.00"},
                           {1e22, "10000000000000000000000.00"},
                           {1e300, EXACT_1E300 + ".00"},
                           {INF, "inf"},
                           {-INF, "-inf"},
                           {-NOT_A_NUMBER, "nan"},
                       });
}

TEST(GroupedFixed2, GroupsTheRoundedIntegerDigits) {
    expect_all(grouped_fixed2, {
                                   {999.999, "1,000.00"},
                                   {-1234.5, "-1,234.50"},
                                   {1234.5, "1,234.50"},
                                   {100.0, "100.00"},
                                   {1000.0, "1,000.00"},
                                   {-999999.995, "-999,999.99"},
                                   {12345678.9, "12,345,678.90"},
                                   {2.675, "2.67"},
                                   {-0.0, "-0.00"},
                                   {-0.004, "-0.00"},
                                   {INF, "inf"},
                                   {-INF, "-inf"},
                                   {NOT_A_NUMBER, "nan"},
                               });
}

TEST(GroupedFixed2, WritesHugeValuesInFull) {
    const std::string text = grouped_fixed2(1e300);
    std::string digits;
    for (char c : text) {
        if (c != ',') digits.push_back(c);
    }
    EXPECT_EQ(digits, EXACT_1E300 + ".00");
    EXPECT_EQ(text.substr(0, 8), "1,000,00");
    EXPECT_EQ(text.substr(text.size() - 11), ",540,160.00");
}

TEST(QuantityText, WholeValuesAreIntegers) {
    expect_all(quantity_text, {
                                  {2.0, "2"},
                                  {-3.0, "-3"},
                                  {0.0, "0"},
                                  {-0.0, "0"},
                                  {1234565.0, "1234565"},
                                  {1e20, "100000000000000000000"},
                                  {1e300, EXACT_1E300},
                              });
}

TEST(QuantityText, SixSignificantDigitsWithTiesToEven) {
    expect_all(quantity_text, {
                                  {1.5, "1.5"},
                                  {-2.5, "-2.5"},
                                  {1.0 / 3, "0.333333"},
                                  {0.00001, "1e-05"},
                                  {0.0001, "0.0001"},
                                  {0.000123, "0.000123"},
                                  {1.5e-7, "1.5e-07"},
                                  {1e-300, "1e-300"},
                                  {1234567.5, "1.23457e+06"},
                                  {-1234567.5, "-1.23457e+06"},
                                  {123456.5, "123456"},   // exact tie, down to even
                                  {999999.5, "1e+06"},    // exact tie, rounds into a new exponent
                                  {12345.25, "12345.2"},  // exact tie, down to even
                                  {12345.75, "12345.8"},  // exact tie, up to even
                                  {99999.95, "99999.9"},  // just below the tie in binary
                                  {123456.7, "123457"},
                                  {1.0000005, "1"},
                                  {9.999995e-05, "0.0001"},  // the rounded exponent decides
                                  {2500000000000000.5, "2.5e+15"},
                                  {INF, "inf"},
                                  {-INF, "-inf"},
                                  {NOT_A_NUMBER, "nan"},
                              });
}

}  // namespace
