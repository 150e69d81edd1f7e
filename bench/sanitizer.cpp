// Milliseconds per sanitizeDiagnostics call: it runs on the message thread on every refresh.
#include "alignflow/activity-lines.h"
#include "shell/activity-log.h"
#include "shell/diagnostics-sanitizer.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
// A log such as a working session leaves: session blocks, clip descriptions, imports,
// conversions, observed clips, loaded files with fields, messages and timings.
juce::String realisticLog (int targetChars)
{
    // The fixed seed gives the same sample counts and timings in every run, so figures from two
    // runs are for the same text.
    juce::Random random (7);
    juce::String log = "Live bridge listening on 127.0.0.1:47150\nRoot: C:\\Users\\jane\\Music\\Vexmora";
    // The session name repeats every 12 blocks while the folder also carries the block number:
    // blocks 0 and 12 are both "Night Session 0", in folders ending in 0-lc0 and 0-lc12.
    for (int block = 0; log.length() < targetChars; ++block)
    {
        const auto set = "Night Session " + juce::String (block % 12);
        const auto folder = "C:\\Users\\jane\\Music\\Vexmora\\sessions\\NightSession" + juce::String (block % 12) + "-lc" + juce::String (block);
        log << "\n\n--- Live bridge ---\nSession: " << set
            << "\nGuide: Lead Vox " << block << " on \"Vocals\" @ 16.00 beats, 8.50 beats long [lead " << block << ".wav]"
            << "\nDub: Double " << block << " on \"Doubles\" @ 16.00 beats, 8.50 beats long [double " << block << ".wav]"
            << "\nImported Guide -> " << folder << "\\guide.wav (" << random.nextInt (2000000) << " samples)"
            << "\nConverting Dub from D:\\Takes\\jane\\double " << block << ".wav to " << folder << "\\dub.wav"
            << "\n[observed clip: path=D:\\Takes\\jane\\double " << block << ".wav lengthBeats=8.50 warped=0]"
            << "\nLoaded \"D:\\Takes\\jane\\lead " << block << ".wav\" rate=48000 ch=2"
            << "\nVocalign render took " << random.nextInt (900) << ".4 ms; total " << random.nextInt (3000) << ".1 ms"
            << "\n[VOCALIGN-CAPTURE] Capture was not pressed for Dub " << (block % 8 + 1) << '.';
    }
    // The loop ends with the block that reaches the target, so the overshoot is cut from the
    // front. The newest lines stay whole, the length is exactly targetChars, and the text can
    // begin in the middle of a line.
    return log.substring (log.length() - targetChars);
}

// The same sessions as the program writes them: its own entries with their marked names and paths.
vexmora::records::ActivityEntry markedLog (int targetChars)
{
    juce::Random random (7);
    // Entries are joined as entries, not as strings, so that sanitizeDiagnostics gets them with
    // their marks. main() flattens the same log with text() to time it without them.
    auto log = vexmora::records::ActivityEntry::plain ("Live bridge listening on 127.0.0.1:47150\nRoot: /home/jane/Music/Vexmora");
    const vexmora::storage::AudioFileInfo wav { 48000.0, 24, 2, 96000 };
    for (int block = 0; log.length() < targetChars; ++block)
    {
        const auto folder = "/home/jane/Music/Vexmora/sessions/NightSession" + juce::String (block % 12) + "-lc" + juce::String (block);
        vexmora::records::LiveSession session;
        session.sessionId = "Night Session " + juce::String (block % 12);
        session.hasGuide = session.hasDub = true;
        session.guide.name = "Lead Vox " + juce::String (block);
        session.guide.track = "Vocals";
        session.guide.filePath = "/home/jane/Takes/lead " + juce::String (block) + ".wav";
        session.dub.name = "Double " + juce::String (block);
        session.dub.track = "Doubles";
        session.dub.filePath = "/home/jane/Takes/double " + juce::String (block) + ".wav";
        session.guide.startBeats = session.dub.startBeats = 16.0;
        session.guide.lengthBeats = session.dub.lengthBeats = 8.5;
        log << vexmora::alignflow::sessionChangeEntry (session) << vexmora::alignflow::sampleRateConversionEntry ("Dub", 44100.0, 48000.0)
            << vexmora::alignflow::importedEntry ("Guide", juce::File (folder + "/guide.wav"), wav) << vexmora::alignflow::importedEntry ("Dub", juce::File (folder + "/dub.wav"), wav)
            << (vexmora::records::ActivityEntry() << "\n\nLive bridge: replacement failed. timeout [observed clip: path="
                                                  << vexmora::records::ActivityEntry::path (session.dub.filePath) << " lengthBeats=8.50 startBeats=16 warping=0]")
            << vexmora::records::ActivityEntry::plain ("\nVocalign render took " + juce::String (random.nextInt (900)) + ".4 ms; total "
                                                       + juce::String (random.nextInt (3000)) + ".1 ms");
    }
    // The last block can pass the target here too. Both limits are targetChars, to keep this log
    // comparable in size with the one from realisticLog.
    return vexmora::shell::capActivityEntry (log, targetChars, targetChars);
}

// Builds one line of at most 64 KiB from a head, as many whole copies of the unit as fit, and a
// tail, to time the sanitizer on long repetitive input. The unit must not be empty, as its byte
// count is a divisor.
juce::String adversarialLine (const juce::String& head, const juce::String& unit, const juce::String& tail)
{
    constexpr int bytes = 64 * 1024;
    const auto room = bytes - static_cast<int> (head.getNumBytesAsUTF8() + tail.getNumBytesAsUTF8());
    // The division rounds down, so a line can end a little short: "Guide: " and "2 beats long"
    // leave 65517 bytes, which hold 3275 copies of the 20-byte unit, 65519 bytes in all.
    return head + juce::String::repeatedString (unit, room / static_cast<int> (unit.getNumBytesAsUTF8())) + tail;
}

// Takes a juce::String or an ActivityEntry: the log type needs a length() and a
// sanitizeDiagnostics overload that accepts it.
template <typename Log>
void measure (const char* name, const Log& text)
{
    // Warm up once, then time enough calls for a stable mean.
    auto out = vexmora::shell::sanitizeDiagnostics (text);
    // The printed figure is the mean of these calls: 50 ms for all 20 shows as 2.500 ms per call.
    const int calls = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        out = vexmora::shell::sanitizeDiagnostics (text);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    // A row whose last result is the failure text is marked, so that its time is not read as that
    // of a finished sanitizing.
    std::printf ("%-44s %7d chars  %8.3f ms per call%s\n", name, static_cast<int> (text.length()), elapsed.count() / calls,
                 out == juce::String (vexmora::shell::diagnosticsSanitizerFailureText) ? "  (failure text)" : "");
}
} // namespace

int main()
{
    measure ("realistic log, 120000 characters", realisticLog (120000));
    // Kept in a variable because the next two rows measure the same content, once as an entry and
    // once as plain text.
    const auto marked = markedLog (120000);
    measure ("the same kept with its marked fields", marked);
    measure ("... and flattened to plain text", marked.text());
    measure ("64 KiB line: spaces", adversarialLine ("Loaded ", " ", "x"));
    // The path begins at the slash and runs on through 65510 letters without a separator or file
    // extension before " to".
    measure ("64 KiB line: path without end", adversarialLine ("Converting Guide from /", "a", " to"));
    measure ("64 KiB line: quotes and roots", adversarialLine ("Opening ", "\"/a '", "end"));
    measure ("64 KiB line: clip description pieces", adversarialLine ("Guide: ", "x on \"y\" @ 1 beats, ", "2 beats long"));
    measure ("64 KiB line: trailing fields with paths", adversarialLine ("copy", " k=/home/j/x", ""));
    // Each copy opens a bracket and the line holds no closing one, so every opening is followed by
    // text without its end.
    measure ("64 KiB line: observed clip openings", adversarialLine ("", "[observed clip: path=/a ", "lengthBeats"));
    measure ("64 KiB line: bare path starts", adversarialLine ("", " C:\\a", ""));
    measure ("64 KiB line: file addresses", adversarialLine ("", " file:x", ""));
    measure ("64 KiB line: import with sample counts", adversarialLine ("Imported Dub -> ", "(1 samples) ", "(2 samples)"));
    juce::String manyGuides;
    // Each line starts like a clip description and closes its bracket without a track or beats.
    // The 3500 lines come to 61890 characters, just under 64 KiB.
    for (int i = 0; i < 3500; ++i)
        manyGuides << "Guide: name " << i << "]\n";
    measure ("64 KiB of unfinished descriptions", manyGuides);
    // A cut log whose first lines all look like the rest of a clip name spanning lines.
    juce::String headless ("head");
    // Each line is 55 copies of a 33-character piece and a bracket, 1816 characters, so the 64
    // lines make about 116000, close to the size of the first rows.
    for (int i = 0; i < 64; ++i)
        headless << "\n"
                 << juce::String::repeatedString ("x on \"y\" @ 1 beats, 2 beats long ", 55) << "]";
    measure ("cut log: 64 long lines after a clip name", headless);
    return 0;
}
