#pragma once

// Windows only: reading one value of the user's registry. Any thread.
#include <optional>
#include <string>

namespace vexmora::platform
{
// The DWORD value under HKEY_CURRENT_USER\key; nothing when the key or value is missing or the
// value has another type.
std::optional<unsigned long> readCurrentUserDword (const std::wstring& key, const std::wstring& value);
} // namespace vexmora::platform
