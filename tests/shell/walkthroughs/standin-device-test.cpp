// What the README's walkthroughs ask of the stand-in device beyond the protocol: a demo Set that
// can be written again over an earlier one, the ports of a Vexmora started with
// VEXMORA_PORT_BASE, a second device run beside one that holds the reply ports, and a warped
// preparation that a late Vexmora does not leave hanging.

#include "standins/device/device-client.h"
#include "standins/device/set-description.h"
#include "standins/device/warped-part.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

namespace
{
using vexmora::test::TempFolder;

// Files are stamped with a time far in the past, so a later write shows as a changed time however
// coarse the file system's clock is.
constexpr juce::int64 longAgo = 946684800000; // 2000-01-01

// Gives an empty string on success and the error otherwise, so that ASSERT_EQ against "" prints
// the reason when it fails.
juce::String writeDemo (const juce::File& folder)
{
    juce::String error;
    return device::SetDescription::writeDemo (folder, error) ? juce::String() : error;
}

TEST (DemoSet, WritingItAgainLeavesFilesThatHoldTheSameBytes)
{
    TempFolder temp;
    const auto folder = temp / "demo";
    ASSERT_EQ (writeDemo (folder), "");
    // The list holds paths, so it serves again for the check after the second write.
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    ASSERT_EQ (files.size(), 5); // four WAV files and set.json
    for (const auto& f : files)
        vexmora::test::setModificationTimeMs (f, longAgo);

    ASSERT_EQ (writeDemo (folder), "");
    for (const auto& f : files)
        EXPECT_EQ (f.getLastModificationTime().toMilliseconds(), longAgo) << f.getFileName() << " was written again";
}

TEST (DemoSet, WritingItAgainPutsBackWhatChanged)
{
    TempFolder temp;
    const auto folder = temp / "demo";
    ASSERT_EQ (writeDemo (folder), "");
    const auto setFile = folder.getChildFile ("set.json");
    const auto demoSet = setFile.loadFileAsString();

    // Live replaced the Double's audio (the Set names another file), and a Dub file was cut short.
    device::SetDescription set;
    juce::String error;
    ASSERT_TRUE (set.load (setFile, error)) << error;
    // Only a path is handed over: the test makes no aligned.wav.
    ASSERT_TRUE (set.replaceClipFile ("Double", (temp / "aligned.wav").getFullPathName(), error)) << error;
    ASSERT_TRUE (folder.getChildFile ("harmony.wav").replaceWithText ("short"));
    // Stamped after the damage is done, so a newer time below can only come from the second
    // writeDemo.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        vexmora::test::setModificationTimeMs (f, longAgo);

    ASSERT_EQ (writeDemo (folder), "");
    EXPECT_EQ (setFile.loadFileAsString(), demoSet);
    // The cut file held the five bytes of "short"; more than 1000000 bytes shows that the audio is
    // back.
    EXPECT_GT (folder.getChildFile ("harmony.wav").getSize(), 1000000);
    EXPECT_NE (folder.getChildFile ("harmony.wav").getLastModificationTime().toMilliseconds(), longAgo);
    // Only the Set's reference to the Double was changed, not its audio file, so that file must
    // keep its old time.
    EXPECT_EQ (folder.getChildFile ("double.wav").getLastModificationTime().toMilliseconds(), longAgo);
}

TEST (StandinDevice, TakesVexmorasPortsFromItsPortBase)
{
    // A base is taken when it is a whole number from 1024 to 65531, with spaces around it allowed.
    // The upper end leaves room for the highest offset: 65531 + 4 is 65535, the last port there
    // is. 4294967297 is 2^32 + 1, which a 32-bit int cannot hold. Refused text leaves the default
    // ports as they were.
    const struct
    {
        const char* base;
        bool taken;
        int command;
    } cases[] = {
        { "52000", true, 52000 },
        { " 61230 ", true, 61230 },
        { "1024", true, 1024 },
        { "65531", true, 65531 },
        { "", false, 47150 },
        { "1023", false, 47150 },
        { "65532", false, 47150 },
        { "5200x", false, 47150 },
        { "-52000", false, 47150 },
        { "4294967297", false, 47150 },
    };
    for (const auto& c : cases)
    {
        // New options for each case, so that ports set by an accepted base do not reach the
        // refused ones.
        device::Options options;
        EXPECT_EQ (device::applyPortBase (options, c.base), c.taken) << c.base;
        EXPECT_EQ (options.commandPort, c.command) << c.base;
        // The ports sit at fixed distances from the base: 52000 gives 52001 for replies, 52003 for
        // the lease and 52004 for lease replies.
        EXPECT_EQ (options.replyPort, c.taken ? c.command + 1 : 47151) << c.base;
        EXPECT_EQ (options.leasePort, c.taken ? c.command + 3 : 47153) << c.base;
        EXPECT_EQ (options.leaseReplyPort, c.taken ? c.command + 4 : 47154) << c.base;
    }
}

TEST (StandinDevice, AReplyPortHeldByAnotherDeviceIsReplacedOnlyWhenNotAskedFor)
{
    vexmora::platform::loopback::UdpSocket holder;
    juce::String error;
    // Port 0 lets the system choose a free port. The holder stays bound until the test ends, so
    // both rounds meet a port that is really taken.
    ASSERT_TRUE (holder.bind (0, error)) << error;
    const int taken = holder.boundPort();

    for (const bool fallBack : { true, false })
    {
        device::Options options;
        options.replyPort = taken;
        // Left to the system, so that the reply port is the one that collides.
        options.leaseReplyPort = 0;
        options.freeReplyPortsWhenTaken = fallBack;
        device::Client client (options);
        // Both rounds share this string, and a text left from one must not be read as the answer
        // of the other.
        error.clear();
        // Opening succeeds exactly when falling back is allowed, so the flag is also the expected
        // result.
        EXPECT_EQ (client.open (error), fallBack) << error;
        if (fallBack)
        {
            EXPECT_NE (client.replyPort(), taken);
            EXPECT_GT (client.replyPort(), 0);
            // The switch to another port must not be silent: it leaves one note that names the
            // port asked for.
            ASSERT_EQ (client.openNotes().size(), 1);
            EXPECT_TRUE (client.openNotes()[0].startsWith ("reply port " + juce::String (taken) + " is taken")) << client.openNotes()[0];
        }
        else
        {
            EXPECT_TRUE (error.startsWith ("could not bind the reply port " + juce::String (taken))) << error;
            EXPECT_TRUE (client.openNotes().isEmpty());
        }
    }
}

// Once the Consolidate has been sent, a step that Vexmora has not answered in time may still be
// carried out: the device gives the transaction up with an abort rather than leave it open, as
// a later preparation would otherwise be refused until Vexmora restarts.
TEST (StandinDevice, AnUnansweredWarpedStepIsAbortedOnceLiveMayHaveChanged)
{
    const juce::String proof = "v1|gen=1";
    // Each case names the command that gets no reply, the error expected from it, and every
    // command sent up to and including the abort, in order.
    const struct
    {
        const char* unanswered;
        const char* failure;
        const char* sent;
    } cases[] = {
        { "editWarpedConsolidate", "no reply to editWarpedConsolidate", "editWarpedConsolidate editWarpedAbort" },
        { "editWarpedMarkCopied", "no reply to editWarpedMarkCopied", "editWarpedConsolidate editWarpedMarkCopied editWarpedAbort" },
        { "editWarpedAuthorizeUndo", "no reply to the Undo authorization",
          "editWarpedConsolidate editWarpedMarkCopied editWarpedAuthorizeUndo editWarpedAbort" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.unanswered);
        TempFolder temp;
        ASSERT_EQ (writeDemo (temp / "demo"), "");
        device::SetDescription set;
        juce::String error;
        ASSERT_TRUE (set.load ((temp / "demo").getChildFile ("set.json"), error)) << error;
        device::WarpedPart part (set, temp / "fake-live.json", "device-x");

        juce::StringArray sent;
        // Stays void unless an abort is sent, and then the checks on its members below fail.
        juce::var abort;
        // Plays Vexmora's side: it records each command, gives an empty var for the unanswered
        // step and for the abort, and answers the others with ok and a proof. As the abort gets no
        // reply either, the cases also show that this does not replace the first error.
        const auto send = [&] (const juce::String& cmd, const juce::String& members) -> juce::var {
            sent.add (cmd);
            if (cmd == "editWarpedAbort")
                abort = juce::JSON::parse (members);
            if (cmd == c.unanswered || cmd == "editWarpedAbort")
                return {};
            auto* reply = new juce::DynamicObject();
            reply->setProperty ("ok", true);
            reply->setProperty ("warpedUndoProof", proof);
            // The var keeps a counted reference to the object, which goes with the last copy, so
            // nothing here deletes it.
            return juce::var (reply);
        };
        juce::String copy;
        EXPECT_FALSE (part.prepare ("Double", send, copy, error));
        EXPECT_EQ (error, juce::String (c.failure));
        // Nothing but the abort may follow the unanswered step: without a reply to
        // editWarpedMarkCopied, for example, editWarpedAuthorizeUndo is not sent.
        EXPECT_EQ (sent.joinIntoString (" "), juce::String (c.sent));
        // The abort carries the same text that the caller gets as its error, along with the id of
        // the operation it gives up.
        EXPECT_EQ (abort["failure"].toString(), juce::String (c.failure));
        EXPECT_TRUE (abort["operationId"].toString().startsWith ("edit-warped-")) << juce::JSON::toString (abort);
    }
}
} // namespace
