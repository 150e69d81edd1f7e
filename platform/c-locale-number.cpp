/*
 * Turns the start of a text into a double, telling failure apart by the end pointer and errno.
 */
#include "platform/c-locale-number.h"

#include <cerrno>

namespace vexmora::platform
{
std::optional<double> decimalInCLocale (const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    const double value = systemDecimalInCLocale (begin, &end);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}
} // namespace vexmora::platform
