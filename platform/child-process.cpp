/*
 * Trims captured output from the front, at a line start where one follows the cut.
 */
#include "platform/child-process.h"

namespace vexmora::platform
{
void keepNewestOutput (std::string& output, size_t cap, bool& truncated)
{
    if (output.size() <= cap)
        return;

    const size_t cut = output.size() - cap;
    size_t keepFrom = cut;
    // With a cap of 5, "ab\ncd\nef\n" is cut at 4, inside "cd", so "ef\n" remains. Without a later
    // newline nothing is kept.
    if (output[cut - 1] != '\n')
    {
        const auto lineEnd = output.find ('\n', cut);
        keepFrom = lineEnd == std::string::npos ? output.size() : lineEnd + 1;
    }
    output.erase (0, keepFrom);
    truncated = true;
}
} // namespace vexmora::platform
