#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "platform/regular-file.h"
#include "storage/audio-layout.h"

#include <memory>

// The one way the program opens an audio file for reading. A clip file in a Set can be damaged
// or crafted, and JUCE's readers trust the header and parse it on their own, so a check in front
// of them could pass a file they read otherwise. So every file whose bytes start like a WAV
// (RIFF or RF64), AIFF (FORM, AIFF or AIFC) or FLAC stream (fLaC, perhaps behind an ID3 tag),
// whatever its name, is parsed once into a layout (audio-layout.h). A WAV or AIFF reader is then
// given a plain header made from that layout followed by exactly the audio bytes it names; a
// FLAC stream must end in a whole frame that reaches the length it claims; and whatever reader
// opened the file must report the layout's channels, rate, sample format and length. Files of
// other formats go to JUCE's readers as they are (an Ogg stream claiming more samples than its
// bytes can hold is refused once read). Each file goes only to the reader its first bytes name
// (a reader that searches the whole stream never sees a huge file of another kind). Only a
// regular file is opened, once, without waiting: the check and the reader read that one open
// file, and the reader sees the very bytes the check saw. Free functions with no state: any
// thread (the manager is only read).

namespace vexmora::storage
{
// What the header check found: empty when the file may be read, else why it may not.
juce::String wavHeaderProblem (const juce::File& file);

// A reader for the file from the manager, or nullptr when the file is missing or not a regular
// file, its WAV header is refused (the reason goes to problem when one is passed) or no format
// reads it. failure, when given, says why the file could not be opened (none once it was).
// keepGoing, when given, is asked while the file is checked: false stops it (problem
// stoppedReading).
std::unique_ptr<juce::AudioFormatReader> openAudioReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                          juce::String* problem = nullptr,
                                                          vexmora::platform::FileFailure* failure = nullptr,
                                                          const std::function<bool()>& keepGoing = {});

// The sentence that says which file is not read and why, from the problem openAudioReader gave.
juce::String audioFileRefusal (const juce::File& file, const juce::String& problem);

// The open file a reader from openAudioReader reads, as its bytes stand (a WAV or AIFF reader
// itself reads a header made from the layout in front of the audio); nullptr for a reader that
// openAudioReader did not make.
juce::InputStream* checkedFileStream (juce::AudioFormatReader& reader);

// Why the reader stopped being served the bytes that were checked (a file changed in place while
// it was read: the reader then met its end there); empty while it is served them.
juce::String checkedReadProblem (const juce::AudioFormatReader& reader);

// The layout that file's bytes were checked against (container "other" for a format not known by
// its first bytes); nullptr for a reader that openAudioReader did not make.
const AudioLayout* checkedLayout (const juce::AudioFormatReader& reader);
} // namespace vexmora::storage
