#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::core
{
// An append-only diagnostics file with a size limit, for the lease log and the native trace.
// Each entry is the local time (juce::Time::toString with date, time, seconds, 24-hour clock),
// one blank, the line and CR LF. Once the file has grown past the limit, the next entry starts
// a new file. A line equal to the last one written is skipped when skipRepeats is set. Failures
// to write are ignored: logging never disturbs callers.
// An unset file (the default) writes nothing, so nothing lands in a shared temporary folder.
class BoundedLogFile
{
public:
    explicit BoundedLogFile (bool skipRepeats, juce::int64 limitBytes = 512 * 1024);

    void setFile (const juce::File& file);
    juce::File getFile() const;
    void append (const juce::String& line);

private:
    void startAnewIfTooLarge();

    juce::CriticalSection lock;
    juce::File file;
    juce::String lastLine;
    const bool skipRepeats;
    const juce::int64 limitBytes;
};
} // namespace vexmora::core
