/*
 * Parses a decimal with a point whatever locale the program has set.
 */
#include "platform/c-locale-number.h"

#include <locale.h>
#include <stdlib.h>

namespace vexmora::platform
{
double systemDecimalInCLocale (const char* text, char** end)
{
    static const _locale_t cLocale = _create_locale (LC_ALL, "C");
    if (cLocale == nullptr)
    {
        *end = const_cast<char*> (text);
        // An end equal to text tells the caller that nothing was parsed.
        return 0.0;
    }
    return _strtod_l (text, end, cLocale);
}
} // namespace vexmora::platform
