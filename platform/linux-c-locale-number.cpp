/*
 * Parses a decimal with strtod_l and a private "C" locale, leaving the process's locale alone.
 */
#include "platform/c-locale-number.h"

#include <locale.h>
#include <stdlib.h>

namespace vexmora::platform
{
double systemDecimalInCLocale (const char* text, char** end)
{
    // Created once on first use and kept for later calls.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    if (cLocale == static_cast<locale_t> (nullptr))
    {
        *end = const_cast<char*> (text);
        return 0.0;
    }
    return strtod_l (text, end, cLocale);
}
} // namespace vexmora::platform
