// The number parsers of qvhost's command line and editing form.
#include <gtest/gtest.h>

#include <cfloat>
#include <optional>

#include "host/text.h"

namespace {

TEST(ParseReal, RoundsOnceToTheNearestFloatAndTakesDecimalsOnly) {
    struct Case {
        const char *text;
        std::optional<float> value;
    };
    const Case cases[] = {
        {"0.5", 0.5f},
        {" 2.5\t", 2.5f},
        {"+0.25", 0.25f},
        {"-3", -3.0f},
        {"1e3", 1000.0f},
        {"150.", 150.0f},
        // Just above the midpoint of 1 and the next float: a double in
        // between would round to the midpoint and then, to even, down to 1.
        {"1.000000059604644775390625000001", 0x1.000002p0f},
        {"1.000000059604644775390625", 1.0f}, // the midpoint itself: to even
        {"3.4028235e38", FLT_MAX},
        {"1.4e-45", 0x1p-149f}, // the smallest denormal
        {"0x1p3", std::nullopt},
        {"0x10", std::nullopt},
        {"1e39", std::nullopt},
        {"1e-50", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"nan", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {"1,5", std::nullopt},
        {"0.5x", std::nullopt},
        {"big", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<float> got = qvhost::parseReal(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value());
        if (got) EXPECT_EQ(*got, *c.value);
    }
}

TEST(ParseInteger, TakesAPlusButNotAPlusBeforeAMinus) {
    EXPECT_EQ(qvhost::parseInteger("+5", -9, 9), 5);
    EXPECT_EQ(qvhost::parseInteger(" -5 ", -9, 9), -5);
    EXPECT_EQ(qvhost::parseInteger("+-5", -9, 9), std::nullopt);
    EXPECT_EQ(qvhost::parseInteger("10", -9, 9), std::nullopt);
}

} // namespace
