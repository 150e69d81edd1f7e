#pragma once

// The program's version, "major.minor.patch", the one value the build's project version sets:
// the texts, the bridge's replies and the update check all read it. Any thread.
namespace vexmora::core
{
const char* versionText() noexcept;
} // namespace vexmora::core
