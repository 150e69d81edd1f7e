/*
 * Narrows the three-way theme answer to a single comparison with light.
 */
#include "platform/system-theme.h"

namespace vexmora::platform
{
bool systemUsesLightTheme()
{
    return systemTheme() == SystemTheme::light;
}
} // namespace vexmora::platform
