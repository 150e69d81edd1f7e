#include "discovery/discovery-fixtures.h"
#include "alignflow-test-support.h"

#include "storage/audio-file-info.h"
#include "support/built-program.h"
#include "support/program-instance.h"

using namespace alignflow_test;

namespace
{
// The built Vexmora with the stand-in alignment plug-in in its plug-in folder, played by the
// stand-in device: what a person sees with the two-terminal walk-through.
struct RealProgram : ::testing::Test
{
    vexmora::test::ScopedHome home;
    vexmora::test::TempFolder scratch, temp;
    std::unique_ptr<vexmora::test::ProgramInstance> program;
    std::vector<float> guideAudio;
    juce::Array<juce::MemoryBlock> originals;
    int portBase = 0;

    juce::File setFolder() const { return temp.path().getChildFile ("set"); }

    void SetUp() override
    {
        const auto vst3 = home.home().getChildFile (".vst3");
        vst3.createDirectory();
        vexmora::test::copyBundleAs (vexmora::test::standinBundle ("VocAlign"), vst3, "VocAlign");
        portBase = vexmora::test::findFreePortBase();
        ASSERT_NE (portBase, 0);
        program = std::make_unique<vexmora::test::ProgramInstance> (scratch.path(), portBase);
        ASSERT_TRUE (program->waitForLog ("Live bridge listening on 127.0.0.1:" + juce::String (portBase))) << program->standardError();
        // Session edits wait for the start-up plug-in search: ALIGN is "starting" until then.
        const auto until = juce::Time::getMillisecondCounter() + 30000;
        while (device ({}, 5000).contains ("\"alignModuleState\": \"starting\"") && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (100);
    }

    void TearDown() override
    {
        if (program != nullptr)
        {
            program->terminate();
            EXPECT_EQ (program->waitForExit (30000), 0);
        }
    }

    // One run of the stand-in device between claim (and a ping that learns the program run) and
    // release; its output.
    juce::String device (const juce::StringArray& actions, int timeoutMs = 30000)
    {
        juce::StringArray args { vexmora::test::buildFolder().getChildFile ("bin/vexmora-device").getFullPathName(),
                                 "--command-port", juce::String (portBase), "--lease-port", juce::String (portBase + 3),
                                 "--lease-reply-port", "0", "--reply-port", "0", "--lifecycle-id", "device-A",
                                 "--timeout-ms", juce::String (timeoutMs), "claim", "ping" };
        args.addArray (actions);
        args.add ("release");
        juce::ChildProcess run;
        if (! run.start (args))
            return {};
        return run.readAllProcessOutput();
    }

    // A Guide of noise and Dubs that run late against it by different amounts, all at 48 kHz;
    // the second Dub is stereo.
    void writeSet (int dubs)
    {
        guideAudio = noise (11);
        writeDelayed (setFolder().getChildFile ("guide.wav"), guideAudio, 0);
        juce::String clips = R"({"name":"Guide","file":"guide.wav","startBeats":0,"lengthBeats":1})";
        const int delays[] = { 480, 1000, 300 };
        for (int n = 1; n <= dubs; ++n)
        {
            const auto name = "Dub" + juce::String (n);
            writeDelayed (setFolder().getChildFile (name + ".wav"), guideAudio, delays[n - 1], n == 2 ? 2 : 1);
            clips << R"(,{"name":")" << name << R"(","file":")" << name << R"(.wav","startBeats":0,"lengthBeats":1})";
            originals.add (bytesOf (setFolder().getChildFile (name + ".wav")));
        }
        vexmora::test::writeText (setFolder().getChildFile ("set.json"),
                                  R"({"sessionId":"s1","sampleRate":48000,"bitDepth":16,"tempo":120,"projectPath":")"
                                      + setFolder().getChildFile ("Song.als").getFullPathName() + R"(","clips":[)" + clips + "]}");
    }

    // The file the Set's clip names now.
    juce::File clipFile (const juce::String& name) const
    {
        const auto parsed = juce::JSON::parse (setFolder().getChildFile ("set.json").loadFileAsString());
        if (auto* list = parsed["clips"].getArray())
            for (const auto& c : *list)
                if (c["name"].toString() == name)
                    return setFolder().getChildFile (c["file"].toString());
        return {};
    }
};

int countOf (const juce::String& text, const juce::String& fragment)
{
    int n = 0;
    for (int at = text.indexOf (fragment); at >= 0; at = text.indexOf (at + 1, fragment))
        ++n;
    return n;
}
} // namespace

TEST_F (RealProgram, AGroupOfThreeIsCommittedAlignedAndRevertedToTheOriginalBytes)
{
    writeSet (3);
    const auto output = device ({ "set", setFolder().getChildFile ("set.json").getFullPathName(), "edit", "setGuide", "Guide", "edit",
                                  "setDubs", "Dub1,Dub2,Dub3", "align", "sleep", "3", "commit" });
    ASSERT_TRUE (output.contains ("VocAlign opened with the Live Guide and Dub")) << output << program->log();
    ASSERT_EQ (countOf (output, "\"cmd\": \"commitResult\""), 3) << output;
    ASSERT_TRUE (output.contains ("Committed 3 Dubs and verified them in Live.")) << output << program->log();

    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        const auto committed = clipFile ("Dub" + juce::String (n));
        ASSERT_TRUE (committed.getFileName().startsWith ("aligned-")) << committed.getFullPathName();
        const auto aligned = readMono (committed);
        ASSERT_GE (aligned.size(), (size_t) frames / 2);
        EXPECT_LE (std::abs (bestLag (guideAudio, aligned, 1200)), 1);
        EXPECT_EQ (readAudioFileInfo (committed).channels, n == 2 ? 2 : 1);
        // The user's original stays as it was.
        EXPECT_EQ (bytesOf (setFolder().getChildFile ("Dub" + juce::String (n) + ".wav")), originals[n - 1]);
    }

    const auto reverted = device ({ "set", setFolder().getChildFile ("set.json").getFullPathName(), "revert" });
    ASSERT_GE (countOf (reverted, "\"cmd\": \"revertResult\""), 3) << reverted << program->log();
    for (int n = 1; n <= 3; ++n)
    {
        SCOPED_TRACE ("Dub " + juce::String (n));
        const auto back = clipFile ("Dub" + juce::String (n));
        EXPECT_TRUE (back.getFileName().startsWith ("reverted-")) << back.getFullPathName();
        EXPECT_EQ (bytesOf (back), originals[n - 1]);
    }
}
