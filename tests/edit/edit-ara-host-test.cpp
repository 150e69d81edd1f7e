// The EDIT ARA host on the stand-in editor module and, where a case needs a plug-in the
// stand-ins do not make (no outputs, position and cycle requests), on the in-process fake.

#include "edit-test-support.h"

#include "edit/edit-ara-host.h"
#include "standins/ara-document/ara-fake-backend.h"
#include "storage/audio-file-info.h"
#include "storage/wav-writer.h"
#include "support/audio-file-fixtures.h"
#include "support/message-loop.h"
#include "support/test-support.h"

#include <optional>

namespace vexmora
{
namespace
{
using test::editorBundle;

juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int k = 0; k < channels; ++k)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (k, i, (float) ((i % 200) - 100) / 128.0f * (k == 0 ? 1.0f : -0.5f));
    return buffer;
}

TEST (EditAraHost, LoadOpenAnalyseAndRenderOfflineInBlocks)
{
    test::TempFolder temp;
    const auto clip = temp / "clip.wav";
    test::writeWav (clip, ramp (2, 1000), 48000.0, 32);
    edit::EditAraHost host;
    ASSERT_TRUE (host.loadPlugin (editorBundle(), 48000.0, "Stand-in ARA Editor")) << host.lastError();
    EXPECT_EQ (host.lastError(), "Loaded Stand-in ARA Editor (1.0.0).");
    ASSERT_TRUE (host.openSession ({ clip, 4800, 1000, 48000.0, 2, 120.0, 0, 0 })) << host.lastError();
    EXPECT_EQ (host.lastError(), "ARA session open: Stand-in ARA Editor  |  clip 1000 samples @ 48000 Hz  |  project start 4800");
    ASSERT_TRUE (host.waitForAnalysis (15000)) << host.lastError();
    EXPECT_TRUE (host.lastError().contains ("analysis was ever reported incomplete: yes; model updates: analysisStarted=1 "
                                            "analysisCompleted=1"))
        << host.lastError();

    // 1000 frames: a block of 512, then 488; the editor's gain is 1, so the clip comes back.
    const auto out = (temp / "out").getChildFile ("rendered.wav");
    ASSERT_TRUE (host.renderOffline (out, 24)) << host.lastError();
    EXPECT_EQ (host.lastError(), "Rendered rendered.wav");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 1000);
    EXPECT_EQ (reader->bitsPerSample, 32u); // a float source renders a float file
    juce::AudioBuffer<float> rendered (2, 1000);
    reader->read (&rendered, 0, 1000, 0, true, true);
    const auto source = ramp (2, 1000);
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 1000; i += 37)
            ASSERT_EQ (rendered.getSample (k, i), source.getSample (k, i)) << k << " " << i;

    // A playback block outside the clip is silent; inside it is the clip at that position.
    std::vector<float> left (512), right (512);
    float* channels[] = { left.data(), right.data() };
    ASSERT_TRUE (host.renderPlaybackBlock (channels, 2, 4800 + 100, 512));
    EXPECT_EQ (left[0], source.getSample (0, 100));
    EXPECT_EQ (right[5], source.getSample (1, 105));
    ASSERT_TRUE (host.renderPlaybackBlock (channels, 2, 0, 512));
    EXPECT_EQ (*std::max_element (left.begin(), left.end()), 0.0f);

    host.unloadPlugin();
    EXPECT_EQ (host.lastError(), "Plug-in unloaded.");
    EXPECT_FALSE (host.hasSession());
}

TEST (EditAraHost, FailuresSayWhatWasWrong)
{
    test::TempFolder temp;
    const auto clip = temp / "clip.wav";
    test::writeWav (clip, ramp (1, 4410), 44100.0, 16);
    edit::EditAraHost host;
    EXPECT_FALSE (host.openSession ({ clip, 0, 4410, 44100.0, 1, 0.0, 0, 0 }));
    EXPECT_EQ (host.lastError(), "Load a plug-in before opening a session.");
    EXPECT_FALSE (host.loadPlugin (temp / "Missing.vst3", 48000.0, {}));
    EXPECT_EQ (host.lastError(), "Plug-in bundle not found: " + (temp / "Missing.vst3").getFullPathName());

    ASSERT_TRUE (host.loadPlugin (editorBundle(), 48000.0, "Stand-in ARA Editor"));
    EXPECT_FALSE (host.openSession ({ clip, 0, 4410, 48000.0, 1, 0.0, 0, 0 }));
    EXPECT_EQ (host.lastError(), "Prepared source is 44100 Hz but the session is 48000 Hz.");
    EXPECT_FALSE (host.hasSession());

    // A failed open took the instance down with it: load again. A 16-bit source renders at 24 bits.
    ASSERT_TRUE (host.loadPlugin (editorBundle(), 44100.0, "Stand-in ARA Editor"));
    ASSERT_TRUE (host.openSession ({ clip, 0, 4410, 44100.0, 1, 0.0, 0, 0 })) << host.lastError();
    ASSERT_TRUE (host.renderOffline (temp / "out.wav", 24));
    EXPECT_EQ (storage::readAudioFileInfo (temp / "out.wav").bitDepth, 24);
    EXPECT_EQ (storage::readAudioFileInfo (temp / "out.wav").channels, 1);
}

struct FakeHost
{
    test::TempFolder temp;
    juce::File clip = temp / "clip.wav";
    platform::ara::FakeBackend* backend = nullptr;
    std::unique_ptr<edit::EditAraHost> host;
    std::vector<std::tuple<edit::EditAraHost::TransportRequest, double, double>> sent;

    FakeHost()
    {
        test::writeWav (clip, ramp (2, 48000), 48000.0, 32);
        const auto module = temp / "FakeAraPlugin.so";
        module.replaceWithText ("module");
        platform::ara::FakePluginOptions options;
        options.fileOrIdentifier = module.getFullPathName();
        auto fake = std::make_unique<platform::ara::FakeBackend> (options);
        backend = fake.get();
        host = std::make_unique<edit::EditAraHost> (std::move (fake));
        host->setTransportCallback ([this] (auto request, double a, double b) { sent.emplace_back (request, a, b); });
        EXPECT_TRUE (host->loadPlugin (module, 48000.0, "Fake ARA Plug-in")) << host->lastError();
    }

    bool open() { return host->openSession ({ clip, 0, 48000, 48000.0, 2, 120.0, 4, 4 }); }
};

// An edited render appears whole under its name or not at all: on a full disk (or killed on
// the way) no part of it is left where Live could be pointed at it, and the failure says why.
TEST (EditAraHost, AnEditedRenderIsWholeOrAbsentAndAFailureSaysWhy)
{
    FakeHost f;
    ASSERT_TRUE (f.open()) << f.host->lastError();
    const auto folder = f.temp / "committed";
    ASSERT_TRUE (folder.createDirectory());
    const struct
    {
        const char* name;
        std::uint64_t diskBytes; // 0: no limit
        bool ok;
        juce::String status;
    } cases[] = {
        { "a full disk", 64 * 1024, false, "Render write failed. The disk is full. Free some disk space, then commit again." },
        { "room enough", 0, true, "Rendered edited.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile ("edited.wav");
        bool rendered = false;
        {
            std::optional<test::FileSizeLimit> limit;
            if (c.diskBytes > 0)
                limit.emplace (c.diskBytes);
            if (limit && ! limit->isActive())
                continue; // no way to fill the disk for one process here
            rendered = f.host->renderOffline (out, 24);
        }
        EXPECT_EQ (rendered, c.ok);
        EXPECT_EQ (f.host->lastError(), c.status);
        const auto left = folder.findChildFiles (juce::File::findFiles, false, "*");
        ASSERT_EQ (left.size(), c.ok ? 1 : 0);
        if (c.ok)
        {
            EXPECT_EQ (storage::readAudioFileInfo (out).frames, 48000);
        }
    }
}

// Streamed to its file block by block, an edited render is byte for byte what rendering the
// whole clip into memory and writing it at once gave, at each depth it writes.
TEST (EditAraHost, AStreamedRenderWritesTheBytesOfAWholeClipRender)
{
    const struct
    {
        const char* name;
        int channels, sourceBits, defaultBits, writtenBits;
    } cases[] = {
        { "24-bit stereo source written at 16 bits", 2, 24, 16, 16 },
        { "16-bit mono source written at 24 bits", 1, 16, 24, 24 },
        { "float stereo source written as float", 2, 32, 24, 32 },
    };
    constexpr int length = 10000; // 19 whole blocks and part of one
    constexpr std::int64_t start = 4800;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeHost f;
        juce::AudioBuffer<float> source (c.channels, length);
        juce::Random random (c.sourceBits);
        for (int k = 0; k < c.channels; ++k)
            for (int i = 0; i < length; ++i)
                source.setSample (k, i, random.nextFloat() * 1.8f - 0.9f);
        test::writeWav (f.clip, source, 48000.0, c.sourceBits);
        f.backend->setGain (0.7f);
        ASSERT_TRUE (f.host->openSession ({ f.clip, start, length, 48000.0, c.channels, 120.0, 4, 4 })) << f.host->lastError();

        // The render as it was: every block into one buffer, written at once.
        juce::AudioBuffer<float> whole (c.channels, length);
        for (int done = 0; done < length; done += 512)
        {
            std::vector<float*> pointers;
            for (int k = 0; k < c.channels; ++k)
                pointers.push_back (whole.getWritePointer (k, done));
            ASSERT_TRUE (f.host->renderPlaybackBlock (pointers.data(), c.channels, start + done, juce::jmin (512, length - done)));
        }
        EXPECT_GT (whole.getMagnitude (0, 0, length), 0.6f); // the edit (a gain of 0.7) is in it
        const auto expected = f.temp / "whole.wav";
        ASSERT_TRUE (storage::writeWavFile (expected, whole, 48000.0, c.writtenBits));

        const auto out = f.temp / "committed/edited.wav";
        ASSERT_TRUE (f.host->renderOffline (out, c.defaultBits)) << f.host->lastError();
        juce::MemoryBlock got, want;
        ASSERT_TRUE (out.loadFileAsData (got));
        ASSERT_TRUE (expected.loadFileAsData (want));
        EXPECT_EQ (storage::readAudioFileInfo (out).bitDepth, c.writtenBits);
        EXPECT_TRUE (got == want);
    }
}

TEST (EditAraHost, EditorRequestsHoldUntilLivePlaysThenLiveWins)
{
    FakeHost f;
    ASSERT_TRUE (f.open()) << f.host->lastError();
    f.host->updateTransportMirror (1000, false, false, 0, 0, 120.0, 4, 4);
    EXPECT_EQ (f.host->playHeadPosition(), 1000);

    f.host->handleEditorTransportRequest (edit::EditAraHost::TransportRequest::setPosition, 2.0, 0.0);
    EXPECT_EQ (f.host->playHeadPosition(), 96000);
    ASSERT_EQ (f.sent.size(), 1u);
    EXPECT_EQ (std::get<0> (f.sent[0]), edit::EditAraHost::TransportRequest::setPosition);
    f.host->updateTransportMirror (5000, false, false, 0, 0, 120.0, 4, 4);
    EXPECT_EQ (f.host->playHeadPosition(), 96000);   // Live has not confirmed it yet
    EXPECT_TRUE (f.host->refreshStoppedTransport()); // the stopped editor is shown the change once
    EXPECT_FALSE (f.host->refreshStoppedTransport());

    // A loop switched on in the editor while Live is stopped survives; Live playing wins.
    f.host->handleEditorTransportRequest (edit::EditAraHost::TransportRequest::enableCycle, 1.0, 0.0);
    f.host->updateTransportMirror (5000, false, false, 0, 0, 120.0, 4, 4);
    EXPECT_TRUE (f.host->isLoopOn());
    EXPECT_TRUE (f.host->playHeadLooping());
    f.host->updateTransportMirror (7000, true, false, 0, 0, 120.0, 4, 4);
    EXPECT_EQ (f.host->playHeadPosition(), 7000);
    EXPECT_FALSE (f.host->isLoopOn());
    EXPECT_FALSE (f.host->playHeadLooping());
    EXPECT_TRUE (f.host->isLivePlaying());
    EXPECT_FALSE (f.host->refreshStoppedTransport()); // Live plays: its renders show the transport
}
} // namespace
} // namespace vexmora
