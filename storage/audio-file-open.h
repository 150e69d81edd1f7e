#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "platform/regular-file.h"

#include <memory>

// The one way the program opens an audio file for reading. A clip file in a Set can be damaged
// or crafted, and JUCE's readers trust the header: the WAV and AIFF readers divide by a zero
// block size and allocate or read a chunk size past the end, the FLAC reader gives silence for
// every sample its header claims and its frames do not hold, and the Ogg reader likewise for the
// length its last page states (a stream claiming more than its bytes can hold is refused once
// read). So every file whose bytes start
// like a WAV (RIFF or RF64), AIFF (FORM, AIFF or AIFC) or FLAC stream (fLaC, perhaps behind an
// ID3 tag), whatever its name, has its header checked first; files of other formats go to
// JUCE's readers as they are. Each file goes only to the reader its first bytes name (a reader
// that searches the whole stream never sees a huge file of another kind). Only a regular file
// is opened, once, without waiting: the check and the reader read that one open file, and the
// reader sees the very bytes the check saw. Free functions with no state: any thread (the
// manager is only read).

// What the header check found: empty when the file may be read, else why it may not.
juce::String wavHeaderProblem (const juce::File& file);

// A reader for the file from the manager, or nullptr when the file is missing or not a regular
// file, its WAV header is refused (the reason goes to problem when one is passed) or no format
// reads it. failure, when given, says why the file could not be opened (none once it was).
std::unique_ptr<juce::AudioFormatReader> openAudioReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                          juce::String* problem = nullptr,
                                                          vexmora::platform::FileFailure* failure = nullptr);
