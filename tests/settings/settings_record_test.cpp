/*
 * Runs cornerRuleViolated over a table of corner pairs and compares each answer with the expected
 * one. A pair breaks the rule unless the bottom right reading is strictly greater, so 500 against
 * 500 is violated and 0 against 1 is not.
 */
#include "app/SettingsRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct CornerCase {
    int32_t topLeft;
    int32_t bottomRight;
    bool violated;
};

// The rule sees unlimited readings, so values past 65535 and below 0 occur.
const CornerCase kCornerCases[] = {
    {0, 65535, false},
    {0, 1, false},
    {0, 0, true}, // an empty window counts
    {500, 500, true},
    {501, 500, true},
    {99999, 65535, true},
    {0, 70000, false},
    {-5, 0, false},
    {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), false},
    {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), true},
};

TEST(CornerRule, ViolatedUnlessBottomRightIsGreater)
{
    for (const CornerCase& c : kCornerCases) {
        // EXPECT_EQ lets the loop go on, so the trace tells which pair failed.
        SCOPED_TRACE(testing::Message() << c.topLeft << " vs " << c.bottomRight);
        EXPECT_EQ(cornerRuleViolated(c.topLeft, c.bottomRight), c.violated);
    }
}

} // namespace
