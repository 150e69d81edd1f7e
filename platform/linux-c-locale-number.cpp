#include "platform/c-locale-number.h"

#include <cerrno>
#include <locale.h>
#include <stdlib.h>

namespace vexmora::platform
{
std::optional<double> decimalInCLocale (const std::string& text)
{
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    if (cLocale == static_cast<locale_t> (nullptr))
        return std::nullopt;

    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l (begin, &end, cLocale);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}
} // namespace vexmora::platform
