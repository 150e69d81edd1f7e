/*
 * Keeps four append-only text logs from growing without bound, and formats their time stamps as
 * well as byte sizes for display. The short writers at the end supply the current time and hand
 * over to one append function. That function looks up the log's limits, takes the process-wide
 * mutex, makes sure the folder exists, trims an overgrown file to its tail and only then writes
 * the entry. The mutex is the only shared state; the formatting functions hold none.
 */
#include "shell/diagnostics-logs.h"
#include "platform/regular-file.h"

#include "platform/bounded-file-read.h"
#include "platform/local-time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vexmora::shell
{
DiagnosticsLogLimits diagnosticsLogLimits (DiagnosticsLog log)
{
    switch (log)
    {
        case DiagnosticsLog::alignRender:
            return { "align-render.log", 131072, 32768 };
        case DiagnosticsLog::clipImport:
            return { "clip-import.log", 262144, 65536 };
        case DiagnosticsLog::runtime:
            return { "vexmora.log", 1048576, 262144 };
        case DiagnosticsLog::vocalignCapture:
            break;
    }
    // Reached by vocalignCapture and by a value outside the enum, so each path returns usable
    // limits.
    return { "vocalign-capture.log", 262144, 65536 };
}

juce::File diagnosticsLogFile (const juce::File& storageRoot, DiagnosticsLog log)
{
    return storageRoot.getChildFile ("diagnostics").getChildFile (diagnosticsLogLimits (log).fileName);
}

juce::String formatLogTimeStamp (juce::Time when)
{
    const auto millis = when.toMilliseconds();
    auto seconds = static_cast<std::time_t> (millis / 1000);
    auto milliseconds = static_cast<int> (millis % 1000);
    if (milliseconds < 0)
    {
        // C++ division truncates toward zero, so a moment before 1970 leaves a negative remainder:
        // -1 ms gives second 0 and -1, which becomes second -1 and 999.
        milliseconds += 1000;
        --seconds;
    }
    vexmora::platform::LocalTime local;
    if (! vexmora::platform::localTimeAt (seconds, local))
        return when.toISO8601 (true);
    return formatLogTimeStamp (local, milliseconds);
}

juce::String formatLogTimeStamp (const vexmora::platform::LocalTime& local, int milliseconds)
{
    const auto& f = local.fields;
    auto stamp = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d", f.tm_year + 1900, f.tm_mon + 1, f.tm_mday,
                                          f.tm_hour, f.tm_min, f.tm_sec, milliseconds);
    // Whole minutes, truncated: 5400 seconds gives 90 and prints as +01:30, while an offset under
    // one minute prints as Z.
    const auto offsetMinutes = static_cast<int> (local.offsetSeconds / 60);
    if (offsetMinutes == 0)
        return stamp + "Z";
    // The sign comes from the whole offset, so that -00:30 does not print as +00:30.
    const auto magnitude = std::abs (offsetMinutes);
    return stamp + juce::String::formatted ("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

namespace
{
std::mutex& logWriterMutex()
{
    // One mutex serves all the logs, so writers to different files also wait for each other. C++
    // makes its first-use construction thread-safe.
    static std::mutex mutex;
    return mutex;
}

void cutToTail (const juce::File& file, const DiagnosticsLogLimits& limits)
{
    // Checked before the append, so a file may exceed its limit by the latest entry until the next
    // write. The caller must hold the mutex.
    if (file.getSize() <= limits.cutAboveBytes)
        return;
    // Only the tail is read (a UTF-8 character takes at most 4 bytes): a log that grew to any
    // size never goes into memory whole.
    juce::String tail;
    // If the tail can't be read, the file stays uncut and the entry is still appended.
    if (vexmora::platform::readRegularTextFileTail (file, (size_t) limits.keptChars * 4, tail) == vexmora::platform::FileReadOutcome::read)
        file.replaceWithText (tail.getLastCharacters (limits.keptChars));
}
} // namespace

void appendDiagnosticsLogEntry (const juce::File& storageRoot, DiagnosticsLog log, const juce::String& text, juce::Time when)
{
    const auto limits = diagnosticsLogLimits (log);
    const auto file = diagnosticsLogFile (storageRoot, log);
    const std::lock_guard<std::mutex> guard (logWriterMutex());

    if (! file.getParentDirectory().isDirectory())
        vexmora::platform::createFolder (file.getParentDirectory());
    if (file.existsAsFile())
        cutToTail (file, limits);

    const auto stamp = formatLogTimeStamp (when);
    if (log == DiagnosticsLog::alignRender)
    {
        // appendText turns each "\n" into CR LF by default.
        file.appendText (stamp + "\n" + text + "\n");
        return;
    }
    // JUCE opens an existing file positioned at its end, so this appends.
    juce::FileOutputStream out (file, 16384);
    if (! out.openedOk())
        return;
    // No line-end conversion: the text is written exactly as it came.
    out.writeText (stamp + " " + text + (log == DiagnosticsLog::clipImport ? "\r\n" : "\n"), false, false, nullptr);
    out.flush();
}

void appendAlignRenderLog (const juce::File& storageRoot, const juce::String& text)
{
    appendDiagnosticsLogEntry (storageRoot, DiagnosticsLog::alignRender, text, juce::Time::getCurrentTime());
}

void appendClipImportLogFile (const juce::File& storageRoot, const juce::String& text)
{
    appendDiagnosticsLogEntry (storageRoot, DiagnosticsLog::clipImport, text, juce::Time::getCurrentTime());
}

void appendCaptureLogFile (const juce::File& storageRoot, const juce::String& text)
{
    appendDiagnosticsLogEntry (storageRoot, DiagnosticsLog::vocalignCapture, text, juce::Time::getCurrentTime());
}

std::string formatByteSize (std::uint64_t bytes)
{
    static const char* const units[] = { "bytes", "KB", "MB", "GB", "TB" };
    double value = static_cast<double> (bytes);
    size_t unit = 0;
    // Stops at TB, so larger values just grow: 1536 becomes "1.5 KB", 10240 becomes "10 KB", and
    // 2048 TB stays "2048 TB".
    while (value >= 1024.0 && unit < 4)
    {
        value /= 1024.0;
        ++unit;
    }
    char buffer[64];
    if (unit == 0)
        std::snprintf (buffer, sizeof (buffer), "%llu %s", static_cast<unsigned long long> (bytes), units[0]);
    else
        std::snprintf (buffer, sizeof (buffer), value < 10.0 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return buffer;
}
} // namespace vexmora::shell
