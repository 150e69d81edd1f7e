#pragma once

#include "platform/regular-file.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace vexmora::storage
{
// A fresh file opened for writing through a workingFileBufferBytes buffer that remembers every
// failed write, seek or flush, including the last flush that runs when an owner of the stream
// (an audio writer) deletes it, which that owner never reports. finish() closes the file and
// says whether every byte reached it. One thread at a time (its owner's).
class CheckedFile
{
public:
    // What became of the writes to one file: whether any failed, and the first cause the system
    // named. Shared between a CheckedFile and the stream it hands away.
    struct Outcome
    {
        bool failed = false;
        platform::FileFailure cause = platform::FileFailure::none;
    };

    explicit CheckedFile (const juce::File& file); // deletes what is there first
    ~CheckedFile();
    CheckedFile (const CheckedFile&) = delete;
    CheckedFile& operator= (const CheckedFile&) = delete;

    bool isOpen() const { return stream != nullptr; }
    juce::OutputStream& output() { return *stream; }

    // Hands the stream to an owner that deletes it (an audio writer); outcome() still
    // reports what happened to it, also in that owner's last flush.
    std::unique_ptr<juce::OutputStream> release() { return std::move (stream); }
    std::shared_ptr<Outcome> outcome() const { return state; }

    bool finish();

private:
    std::shared_ptr<Outcome> state = std::make_shared<Outcome>();
    std::unique_ptr<juce::OutputStream> stream;
};

// A byte-for-byte copy through a CheckedFile; a failed copy leaves no target behind. The source
// is read only when it is a regular file. why, when given, says what failed.
bool copyFileChecked (const juce::File& source, const juce::File& target, platform::FileFailure* why = nullptr);

// The same from a stream already open, from its start. keepGoing, when given, is asked before
// each block; the copy stops (and fails) when it answers false.
bool copyStreamChecked (juce::InputStream& source, const juce::File& target, platform::FileFailure* why = nullptr,
                        const std::function<bool()>& keepGoing = {});

// A result the user's Set will name (a render, a copy put back in Live's place): it is written
// under a hidden working name beside the target and only becomes the target, synced to the
// disk, in commit(). Until then, and whenever commit() fails, no file of the target's name is
// made, and the working file is removed when the object goes; working files that a killed run
// left in the folder (untouched for an hour) are removed when the next one is made there.
// One thread at a time.
class ResultFile
{
public:
    explicit ResultFile (const juce::File& target);
    ~ResultFile();
    ResultFile (const ResultFile&) = delete;
    ResultFile& operator= (const ResultFile&) = delete;

    const juce::File& working() const { return workingFile; }
    const juce::File& target() const { return finalFile; }

    // Syncs the working file and renames it to the target, which must not exist (a name
    // taken meanwhile is not replaced). False, with why filled, when any step fails.
    bool commit (platform::FileFailure* why = nullptr);

private:
    juce::File finalFile, workingFile;
    bool committed = false;
};

// The user's half of a sentence about a file that could not be written: what went wrong and
// what to do, ending in thenDo ("press Commit again") and a full stop.
juce::String writeFailureAdvice (platform::FileFailure cause, const juce::String& thenDo);

// The sentence, followed by writeFailureAdvice when the system named a cause the user can act
// on (a full disk, a name too long, ...); the sentence alone otherwise.
juce::String withWriteFailureAdvice (const juce::String& sentence, platform::FileFailure cause, const juce::String& thenDo);

// copyFileChecked into a ResultFile: the target appears whole and synced, or not at all.
bool copyFileAsResult (const juce::File& source, const juce::File& target, platform::FileFailure* why = nullptr);
} // namespace vexmora::storage
