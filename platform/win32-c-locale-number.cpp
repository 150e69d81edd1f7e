#include "platform/c-locale-number.h"

#include <cerrno>
#include <locale.h>
#include <stdlib.h>

namespace vexmora::platform
{
std::optional<double> decimalInCLocale (const std::string& text)
{
    static const _locale_t cLocale = _create_locale (LC_ALL, "C");
    if (cLocale == nullptr)
        return std::nullopt;

    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = _strtod_l (begin, &end, cLocale);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}
} // namespace vexmora::platform
