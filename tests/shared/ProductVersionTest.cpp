/*
 * Checks that the version string equals the four numeric version macros joined by dots, so neither
 * can change alone.
 */
#include <gtest/gtest.h>
#include <string>
#include "ProductVersion.h"

TEST(ProductVersion, StringMatchesParts)
{
    std::string expected = std::to_string(HALVANE_VERSION_MAJOR) + "." + std::to_string(HALVANE_VERSION_MINOR) + "." +
                           std::to_string(HALVANE_VERSION_PATCH) + "." + std::to_string(HALVANE_VERSION_BUILD);
    EXPECT_EQ(expected, HALVANE_VERSION_STRING);
}
