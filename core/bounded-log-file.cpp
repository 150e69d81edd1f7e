/*
 * Appends time-stamped lines to one file under one lock, so the size check, the repeat check and
 * the write form a single step. The file is opened anew for each entry and closed after it.
 */
#include "core/bounded-log-file.h"

namespace vexmora::core
{
BoundedLogFile::BoundedLogFile (bool skip, juce::int64 limit) : skipRepeats (skip), limitBytes (juce::jmax<juce::int64> (1024, limit)) {}

void BoundedLogFile::setFile (const juce::File& newFile)
{
    const juce::ScopedLock sl (lock);
    file = newFile;
    lastLine.clear();
}

juce::File BoundedLogFile::getFile() const
{
    const juce::ScopedLock sl (lock);
    return file;
}

void BoundedLogFile::append (const juce::String& line)
{
    const juce::ScopedLock sl (lock);
    if (file == juce::File())
        return;
    if (skipRepeats && line == lastLine)
        return;
    lastLine = line;

    // Must come before the stream opens, which appends to an existing file; so the file exceeds
    // the limit by one entry at most.
    startAnewIfTooLarge();
    file.getParentDirectory().createDirectory();
    const auto entry = juce::Time::getCurrentTime().toString (true, true, true, true) + " " + line + "\r\n";
    juce::FileOutputStream out (file);
    if (out.openedOk())
    {
        out.writeText (entry, false, false, nullptr);
        out.flush();
    }
}

void BoundedLogFile::startAnewIfTooLarge()
{
    if (file.getSize() > limitBytes)
        file.deleteFile();
}
} // namespace vexmora::core
