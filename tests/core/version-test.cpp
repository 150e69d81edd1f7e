#include "core/version.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
// The program's texts and the Windows version resources must name the same version.
TEST (Version, IsTheProjectVersionOfTheBuild)
{
    EXPECT_EQ (std::string (vexmora::core::versionText()), VEXMORA_PROJECT_VERSION);
    EXPECT_TRUE (std::regex_match (vexmora::core::versionText(), std::regex ("[0-9]+\\.[0-9]+\\.[0-9]+")))
        << vexmora::core::versionText();
}
} // namespace
