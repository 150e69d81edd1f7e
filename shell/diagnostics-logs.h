#pragma once

#include "platform/local-time.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace vexmora::shell
{
// The diagnostics log files below <storage root>/"diagnostics". Every file error is silent.
// Writers in this process are serialised, so a cut and an append never interleave on one file;
// any thread may write.
enum class DiagnosticsLog
{
    alignRender,     // "align-render.log": stamp, CR LF, text with CR LF line ends, CR LF
    clipImport,      // "clip-import.log": stamp, space, text as it is, CR LF
    vocalignCapture, // "vocalign-capture.log": stamp, space, text as it is, LF
    runtime,         // "vexmora.log": every activity entry, stamp, space, text, LF
};

struct DiagnosticsLogLimits
{
    const char* fileName;
    juce::int64 cutAboveBytes; // a file larger than this is cut before the entry is appended
    int keptChars;             // the cut keeps this many characters of its tail
};

DiagnosticsLogLimits diagnosticsLogLimits (DiagnosticsLog log);
juce::File diagnosticsLogFile (const juce::File& storageRoot, DiagnosticsLog log);

// Local time in ISO 8601 with milliseconds and the UTC offset ("Z" when it is zero),
// for example 2025-03-04T09:15:02.347+01:00.
juce::String formatLogTimeStamp (juce::Time when);
// The same for a local time already read, with the milliseconds of the moment (0 to 999).
juce::String formatLogTimeStamp (const vexmora::platform::LocalTime& local, int milliseconds);

// Appends one entry stamped with the given time.
void appendDiagnosticsLogEntry (const juce::File& storageRoot, DiagnosticsLog log, const juce::String& text, juce::Time when);

// The three writers, stamped with the current time.
void appendAlignRenderLog (const juce::File& storageRoot, const juce::String& text);
void appendClipImportLogFile (const juce::File& storageRoot, const juce::String& text);
void appendCaptureLogFile (const juce::File& storageRoot, const juce::String& text);

// "1023 bytes", "1.5 KB", "10 KB", ... up to TB.
std::string formatByteSize (std::uint64_t bytes);
} // namespace vexmora::shell
