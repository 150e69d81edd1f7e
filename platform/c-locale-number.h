#pragma once

#include <optional>
#include <string>

// Numbers read as the "C" locale writes them, whatever locale the process runs in.
namespace vexmora::platform
{
// The decimal number at the start of the text, as strtod reads it in the "C" locale (a locale
// with a decimal comma must not change how "0.5" reads); what follows the number is ignored.
// Nothing when no number starts the text or it is out of a double's range. Any thread.
std::optional<double> decimalInCLocale (const std::string& text);

// The system's part of it: strtod in the "C" locale, errno set as strtod sets it; *end is text
// when the system has no "C" locale to read with. Any thread.
double systemDecimalInCLocale (const char* text, char** end);
} // namespace vexmora::platform
