// vexmora-edit-bridge: plays the EDIT Bridge plug-in and Live's transport against the shared
// EDIT region, in a process of its own, as Live would.
//
//   vexmora-edit-bridge dump    --stem S                 prints the host's fields (name offset width value)
//   vexmora-edit-bridge pattern --stem S --seed N        writes every Bridge field once from N
//   vexmora-edit-bridge hammer  --stem S                 rewrites the Bridge block until told to stop
//   vexmora-edit-bridge fields  --stem S NAME=VALUE...   writes the Bridge block once: running, the
//                               compatible stamp, the named fields (any value a buggy or hostile
//                               Bridge could write: inf, nan, -9223372036854775808...), 0 elsewhere
//   vexmora-edit-bridge shrink  --stem S [--size N]      sets the region's size (default 0), as a
//                               misbehaving process of the same user could
//   vexmora-edit-bridge play    --stem S --script STEPS [--rate R] [--block B] [--stamp X]
//                               [--expect clip.wav --clip-start N --gain G] [--grace-ms M]
//
// Steps of a play script, separated by commas: start:P (play from sample P), run:SECONDS,
// heard:N:SECONDS (runs until N blocks were heard in all, at most SECONDS: a busy machine's
// renderer may take its time),
// stop, seek:P, loop:START:END, noloop, silent:SECONDS (no writes at all), odd:SECONDS (counter
// left odd), stamp:HEX (another layout version), state:N. play prints one JSON line with what
// it heard; with --expect it ends with 1 when it compared nothing or heard a mismatch.

#include "platform/pro-audio-scope.h"
#include "platform/process-control.h"
#include "platform/shared-memory-mapping.h"
#include "standins/edit-bridge/bridge-protocol.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <thread>
#include <vector>

using namespace vexmora::standins::bridge;

namespace
{
juce::String option (const juce::StringArray& args, const juce::String& name, const juce::String& fallback = {})
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// Looks the field up by its exact name in hostFields. The names come from this program's own code,
// so a misspelt one ends the process at its first use instead of reading a wrong offset.
const Field& hostField (const char* name)
{
    for (auto& f : hostFields)
        if (std::strcmp (f.name, name) == 0)
            return f;
    std::abort();
}

std::uint64_t bitsOf (double value)
{
    std::uint64_t raw;
    std::memcpy (&raw, &value, 8);
    return raw;
}

double doubleOf (std::uint64_t raw)
{
    double value;
    std::memcpy (&value, &raw, 8);
    return value;
}

// Relaxed order is enough, since callers use the counter's value alone and read no fields on the
// strength of it.
std::uint32_t seqOf (const std::uint8_t* view)
{
    return __atomic_load_n (reinterpret_cast<const std::uint32_t*> (view + bridgeSeqOffset), __ATOMIC_RELAXED);
}

bool openRegion (vexmora::platform::SharedMemoryMapping& mapping, const juce::String& stem)
{
    juce::String error;
    const auto name = juce::String (regionNameFor (stem.toStdString()));
    // 200 tries with a 10 ms pause give the host about two seconds. The error is printed once,
    // after the last try.
    for (int i = 0; i < 200; ++i) // the host may still be creating it
    {
        if (mapping.openExisting (name, regionBytes, error))
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    std::fprintf (stderr, "could not open the EDIT region: %s\n", error.toRawUTF8());
    return false;
}

int dump (std::uint8_t* view)
{
    for (auto& f : hostFields)
    {
        const auto raw = loadRaw (view, f, __ATOMIC_ACQUIRE);
        juce::String value;
        // loadRaw widens a 4-byte field with zeros, so a signed one is narrowed to 32 bits first
        // to regain its sign: 0xFFFFFFFF prints as -1 and not as 4294967295.
        if (f.kind == 'f')
            value = juce::String (doubleOf (raw), 6);
        else if (f.kind == 'i')
            value = juce::String (f.width == 8 ? (juce::int64) raw : (juce::int64) (std::int32_t) (std::uint32_t) raw);
        else
            value = juce::String ((juce::uint64) raw);
        std::printf ("%s %zu %d %s\n", f.name, f.offset, f.width, value.toRawUTF8());
    }
    return 0;
}

int pattern (std::uint8_t* view, std::uint64_t seed)
{
    std::uint64_t values[std::size (bridgeFields)];
    for (std::size_t i = 0; i < std::size (bridgeFields); ++i)
        values[i] = stressValue (i, seed);
    // stressChecksum skips index 1, so what stressValue left there has no effect on the result.
    // The sum must come last, after the other fields have their values.
    values[1] = stressChecksum (values, std::size (bridgeFields));
    writeBridgeBlock (view, values);
    std::printf ("{\"written\":1}\n");
    return 0;
}

int hammer (std::uint8_t* view)
{
    // The stop word at byte 144 lies right behind the 4-byte bridgeStamp at 140, outside the
    // fields writeBridgeBlock stores, so the writes never clear it.
    auto* stop = reinterpret_cast<std::uint32_t*> (view + stressStopOffset);
    std::uint64_t values[std::size (bridgeFields)];
    std::uint64_t writes = 0;
    const auto limit = juce::Time::getMillisecondCounter() + 120000;
    while (__atomic_load_n (stop, __ATOMIC_ACQUIRE) == 0 && juce::Time::getMillisecondCounter() < limit)
    {
        ++writes;
        for (std::size_t i = 0; i < std::size (bridgeFields); ++i)
            values[i] = stressValue (i, writes);
        values[1] = stressChecksum (values, std::size (bridgeFields));
        writeBridgeBlock (view, values);
    }
    std::printf ("{\"writes\":%llu}\n", (unsigned long long) writes);
    return 0;
}

int fields (std::uint8_t* view, const juce::StringArray& args)
{
    std::uint64_t values[std::size (bridgeFields)] = {};
    values[0] = 3;
    values[18] = 0xF01C5FFFu;
    for (auto& arg : args)
    {
        // Passes over the action word, the options and a stem without an equals sign.
        if (! arg.containsChar ('=') || arg.startsWith ("--"))
            continue;
        const auto name = arg.upToFirstOccurrenceOf ("=", false, false);
        const auto text = arg.fromFirstOccurrenceOf ("=", false, false).toStdString();
        std::size_t index = 0;
        while (index < std::size (bridgeFields) && name != bridgeFields[index].name)
            ++index;
        // The region is written after the last argument, so an unknown name leaves the block as it
        // was, even when earlier names were good.
        if (index == std::size (bridgeFields))
        {
            std::fprintf (stderr, "unknown field %s\n", name.toRawUTF8());
            return 64;
        }
        const auto& f = bridgeFields[index];
        // strtod takes inf and nan as words. Base 0 in the integer branches accepts decimal, 0x
        // for hexadecimal and a leading 0 for octal.
        if (f.kind == 'f')
            values[index] = bitsOf (std::strtod (text.c_str(), nullptr));
        else if (f.kind == 'i')
            values[index] = (std::uint64_t) std::strtoll (text.c_str(), nullptr, 0);
        else
            values[index] = std::strtoull (text.c_str(), nullptr, 0);
        // Cuts off the sign extension: -1 becomes 0xFFFFFFFF in a 4-byte field.
        if (f.width == 4)
            values[index] &= 0xffffffffull;
    }
    writeBridgeBlock (view, values);
    std::printf ("{\"written\":1}\n");
    return 0;
}

//----------------------------------------------------------------------------------------------
// Live playing the clip's track with the Bridge on it.
struct Transport
{
    double rate = 48000.0;
    int block = 512;
    std::int64_t playhead = 0;
    bool playing = false, looping = false;
    std::int64_t loopStart = 0, loopEnd = 0;
    std::int32_t generation = 0, state = 3;
    // anchor is the timeline sample at which ring position 0 lies, so playhead minus anchor is the
    // position to read.
    std::int64_t anchor = 0, heartbeat = 0;
    std::uint32_t stamp = 0xF01C5FFFu;
    double tempo = 120.0;
};

// Tallies for one play run. Each played block is either dry or engaged, and each engaged block
// ends as settling, underrun or heard: 100 blocks with 5 dry, 3 settling and no underrun leave 92
// heard. compared and mismatches count samples per channel, not blocks.
struct Heard
{
    juce::int64 blocks = 0, heardBlocks = 0, engagedBlocks = 0, dryBlocks = 0, settling = 0, underruns = 0;
    juce::int64 mismatches = 0, compared = 0, silentBlocks = 0, lateTicks = 0;
    double maxError = 0.0;
    juce::int64 maxLead = 0, minLead = std::numeric_limits<juce::int64>::max();

    // When each underrun happened (the first ones), on the steady clock that
    // juce::Time::getMillisecondCounterHiRes reads in every process: the read, the time this
    // block of Live's was due, the start of Live's block before it, and the frames the rings
    // held past the playhead (negative: short of it).
    struct Underrun
    {
        double atMs, dueMs, previousMs;
        juce::int64 lead;
    };
    std::vector<Underrun> underrunTimes;
};

// Acts as Live's audio callback: runFor keeps the time, tick publishes the transport and playBlock
// reads the rings. The transport stays within this process until writeBlock copies it to the
// region, so a step that changes it reaches the host at the next tick. Meant for one thread, since
// the members are plain.
class LiveSide
{
public:
    LiveSide (std::uint8_t* v, Transport t) : transport (t), view (v) {}

    std::unique_ptr<juce::AudioBuffer<float>> clip;
    std::int64_t clipStart = 0;
    float gain = 1.0f;
    // How long after a start, seek or loop jump a ring that is not ready counts as settling rather
    // than as an underrun.
    double graceMs = 150.0;
    Heard heard;

    void writeBlock()
    {
        // The numbers are positions in bridgeFields. The ones not set here, 1, 2, 15 and 17, are
        // the reserved fields and go out as 0.
        std::uint64_t values[std::size (bridgeFields)] = {};
        values[0] = (std::uint32_t) transport.state;
        values[3] = bitsOf (transport.rate);
        values[4] = (std::uint32_t) transport.block;
        values[5] = (std::uint64_t) transport.playhead;
        values[6] = transport.playing ? 1 : 0;
        values[7] = transport.looping ? 1 : 0;
        values[8] = (std::uint64_t) transport.loopStart;
        values[9] = (std::uint64_t) transport.loopEnd;
        values[10] = bitsOf (transport.tempo);
        values[11] = 4;
        values[12] = 4;
        values[13] = (std::uint32_t) transport.generation;
        values[14] = (std::uint64_t) transport.anchor;
        values[16] = (std::uint64_t) transport.heartbeat;
        values[18] = transport.stamp;
        writeBridgeBlock (view, values);
    }

    void restartRings (std::int64_t at)
    {
        // Playhead and anchor move to the same sample, so reading begins again at ring position 0.
        // Rings filled for the old generation or anchor then fail playBlock's test until the host
        // has started over.
        transport.playhead = at;
        transport.anchor = at;
        transport.generation = transport.generation + 1 == 0 ? 1 : transport.generation + 1;
        announcedAtMs = juce::Time::getMillisecondCounterHiRes();
    }

    // One of Live's audio blocks: publish, then play [playhead, playhead + block).
    void tick()
    {
        tickStartMs = juce::Time::getMillisecondCounterHiRes();
        ++transport.heartbeat;
        // Published before the block is played, and also while stopped, so the heartbeat goes on
        // without a moving playhead.
        writeBlock();
        if (! transport.playing)
            return;
        ++heard.blocks;
        playBlock();
        transport.playhead += transport.block;
        // The jump is made between blocks. With a loop of 0 to 1000 and 512-sample blocks, blocks
        // start at 0 and 512; at 1024 the playhead goes back to 0. A loop whose end is not past
        // its start is ignored.
        if (transport.looping && transport.loopEnd > transport.loopStart && transport.playhead >= transport.loopEnd)
            restartRings (transport.loopStart);
    }

    // With untilHeard above 0 the run also ends once that many blocks were heard in all.
    void runFor (double seconds, bool writes, bool leaveOdd = false, std::int64_t untilHeard = 0)
    {
        const auto blockMs = 1000.0 * transport.block / transport.rate;
        const auto end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        if (leaveOdd)
        {
            auto* seq = reinterpret_cast<std::uint32_t*> (view + bridgeSeqOffset);
            // An odd counter tells a seqlock reader that a write is under way. The next
            // writeBridgeBlock recovers from it: left at 7, the counter goes to 9 during the write
            // and to 10 after it.
            __atomic_store_n (seq, (seqOf (view) | 1u), __ATOMIC_RELEASE);
        }
        while (juce::Time::getMillisecondCounterHiRes() < end && (untilHeard <= 0 || heard.heardBlocks < untilHeard))
        {
            // Live's own lateness: a block that starts more than half a block after its time.
            if (writes && transport.playing && juce::Time::getMillisecondCounterHiRes() > nextDeadline + blockMs / 2)
                ++heard.lateTicks;
            // Without writes, time passes but neither the heartbeat nor the playhead moves.
            if (writes)
            {
                // tick may note an underrun, so the due time is set before it and previousTickMs
                // after it; inside the tick that one still names the block before.
                tickDueMs = nextDeadline;
                tick();
                previousTickMs = tickStartMs;
            }
            // Adding a fixed step to the last deadline, not to the present time, keeps one late
            // wake-up from shifting the blocks after it. More than 50 ms behind, the schedule
            // starts anew from now.
            nextDeadline += blockMs;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (nextDeadline < now - 50.0)
                nextDeadline = now; // fell far behind: do not burst
            if (nextDeadline > now)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) ((nextDeadline - now) * 1000.0)));
        }
    }

    Transport transport;

private:
    struct HostView
    {
        std::uint64_t token = 0;
        std::int32_t engaged = 0;
    };

    // Seqlock reader for the host block: an odd counter or one that changed during the copy means
    // another try. After 64 failed tries it returns false with out untouched, and playBlock takes
    // that as not engaged.
    bool readHost (HostView& out)
    {
        const auto& seqField = hostField ("hostSeq");
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            const auto s = (std::uint32_t) loadRaw (view, seqField, __ATOMIC_ACQUIRE);
            if ((s & 1u) != 0)
                continue;
            HostView copy;
            copy.token = loadRaw (view, hostField ("sessionToken"));
            copy.engaged = (std::int32_t) loadRaw (view, hostField ("engaged"));
            // Keeps the field loads above from being ordered after the second read of the counter,
            // which is what lets an equal count prove an undisturbed copy.
            __atomic_thread_fence (__ATOMIC_ACQUIRE);
            if ((std::uint32_t) loadRaw (view, seqField) == s)
            {
                out = copy;
                return true;
            }
        }
        return false;
    }

    void playBlock()
    {
        const auto inGrace = juce::Time::getMillisecondCounterHiRes() - announcedAtMs < graceMs;
        HostView host;
        if (! readHost (host) || host.engaged == 0)
        {
            ++heard.dryBlocks;
            return;
        }
        ++heard.engagedBlocks;

        const auto ringGeneration = (std::int32_t) loadRaw (view, hostField ("ringGeneration"), __ATOMIC_ACQUIRE);
        const auto ringToken = loadRaw (view, hostField ("ringToken"), __ATOMIC_ACQUIRE);
        const auto ringAnchor = (std::int64_t) loadRaw (view, hostField ("ringAnchorSample"), __ATOMIC_ACQUIRE);
        const auto channels = (int) loadRaw (view, hostField ("ringChannels"), __ATOMIC_ACQUIRE);
        const auto written = loadRaw (view, hostField ("ringWritePosition"), __ATOMIC_ACQUIRE);
        const auto from = (std::uint64_t) (transport.playhead - transport.anchor);
        const auto frames = (std::uint64_t) transport.block;
        // The rings count as ours when they were filled for this generation and anchor by the
        // session seen in the host block; leftovers of an earlier start or host fail here.
        const bool ringsOurs = ringGeneration == transport.generation && ringAnchor == transport.anchor
                               && ringToken == host.token && channels >= 1;
        // The whole block must be there: reading 512 frames from 1024 needs a write position of at
        // least 1536. At 1200 an underrun is noted with a lead of 176.
        if (! ringsOurs || written < from + frames)
        {
            if (inGrace)
                ++heard.settling;
            else
                noteUnderrun (ringsOurs ? (juce::int64) written - (juce::int64) from : 0);
            return;
        }
        heard.maxLead = juce::jmax (heard.maxLead, (juce::int64) (written - from));
        heard.minLead = juce::jmin (heard.minLead, (juce::int64) (written - from));

        float samples[2][4096];
        const auto n = (int) juce::jmin<std::uint64_t> (frames, 4096);
        for (int k = 0; k < juce::jmin (channels, 2); ++k)
            for (int i = 0; i < n; ++i)
            {
                // Frame 96000 lands on index 0 again. Ring 1 begins 96000 times 4 bytes after ring
                // 0, at 360 + 384000 = 384360.
                const auto index = (from + (std::uint64_t) i) % ringFrames;
                const auto raw = __atomic_load_n (reinterpret_cast<const std::uint32_t*> (
                                                      view + (k == 0 ? ring0Offset : ring1Offset) + index * 4),
                                                  __ATOMIC_RELAXED);
                std::memcpy (&samples[k][i], &raw, 4);
            }
        // The samples must be loaded before the target is, or an overwrite during the copy could
        // go unnoticed.
        __atomic_thread_fence (__ATOMIC_ACQUIRE);
        const auto target = loadRaw (view, hostField ("ringWriteTarget"));
        // Frame f and frame f + 96000 share a slot. Reading from 1000, a target of 97000 still
        // passes, while 97001 means the slot of frame 1000 is being reused.
        if (target > from + ringFrames) // overwritten while it was read
        {
            if (inGrace)
                ++heard.settling;
            else
                noteUnderrun ((juce::int64) written - (juce::int64) from);
            return;
        }
        ++heard.heardBlocks;

        if (clip == nullptr)
            return;
        bool silent = true;
        for (int k = 0; k < juce::jmin (channels, 2); ++k)
            for (int i = 0; i < n; ++i)
            {
                // x is the frame within the clip; outside it silence is expected. With the clip at
                // 48000 and a block at 47900, the first 100 samples are expected to be 0.
                const auto x = transport.playhead + i - clipStart;
                const auto source = juce::jmin (k, clip->getNumChannels() - 1);
                const float expected = x >= 0 && x < clip->getNumSamples() ? clip->getSample (source, (int) x) * gain : 0.0f;
                const auto error = (double) std::abs (samples[k][i] - expected);
                // Holds only while each sample so far is exactly zero, so a block lying outside
                // the clip counts as silent as well when the rings hold silence there.
                silent = silent && samples[k][i] == 0.0f;
                heard.maxError = juce::jmax (heard.maxError, error);
                ++heard.compared;
                if (error > 1.0e-6)
                    ++heard.mismatches;
            }
        if (silent)
            ++heard.silentBlocks;
    }

    void noteUnderrun (juce::int64 lead)
    {
        // The total goes on counting past 256; only the list of times stops growing.
        ++heard.underruns;
        if (heard.underrunTimes.size() < 256)
            heard.underrunTimes.push_back ({ juce::Time::getMillisecondCounterHiRes(), tickDueMs, previousTickMs, lead });
    }

    std::uint8_t* view;
    double tickStartMs = 0.0, tickDueMs = 0.0, previousTickMs = 0.0;
    double announcedAtMs = 0.0;
    double nextDeadline = juce::Time::getMillisecondCounterHiRes();
};

int play (std::uint8_t* view, const juce::StringArray& args)
{
    const vexmora::platform::ProAudioScope audioThread; // Live's audio thread runs at real-time priority
    Transport t;
    t.rate = option (args, "--rate", "48000").getDoubleValue();
    // playBlock's sample buffers hold 4096 frames per channel, hence the upper limit.
    t.block = juce::jlimit (16, 4096, option (args, "--block", "512").getIntValue());
    t.stamp = (std::uint32_t) option (args, "--stamp", "F01C5FFF").getHexValue64();
    LiveSide live (view, t);
    live.graceMs = option (args, "--grace-ms", "150").getDoubleValue();

    const auto expect = option (args, "--expect");
    if (expect.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (expect)));
        if (reader == nullptr)
        {
            std::fprintf (stderr, "cannot read %s\n", expect.toRawUTF8());
            return 2;
        }
        live.clip = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (live.clip.get(), 0, (int) reader->lengthInSamples, 0, true, true);
        live.clipStart = option (args, "--clip-start", "0").getLargeIntValue();
        live.gain = option (args, "--gain", "1").getFloatValue();
    }

    // The steps are ASCII words the tests write, so JUCE's trim serves.
    for (auto step : juce::StringArray::fromTokens (option (args, "--script"), ",", {}))
    {
        // JUCE gives an empty string for a part that is missing, which reads as 0: run without
        // seconds returns at once. For heard, a count below 1 is raised to 1, because runFor takes
        // 0 as no limit.
        auto parts = juce::StringArray::fromTokens (step.trim(), ":", {});
        const auto action = parts[0];
        if (action == "start")
        {
            live.transport.playing = true;
            live.restartRings (parts[1].getLargeIntValue());
        }
        else if (action == "seek")
            live.restartRings (parts[1].getLargeIntValue());
        else if (action == "stop")
            live.transport.playing = false;
        else if (action == "run")
            live.runFor (parts[1].getDoubleValue(), true);
        else if (action == "heard")
            live.runFor (parts[2].getDoubleValue(), true, false, juce::jmax<juce::int64> (1, parts[1].getLargeIntValue()));
        else if (action == "loop")
        {
            // Just stores the range: tick looks at it after each played block, so the playhead may
            // begin before the loop and run into it.
            live.transport.looping = true;
            live.transport.loopStart = parts[1].getLargeIntValue();
            live.transport.loopEnd = parts[2].getLargeIntValue();
        }
        else if (action == "noloop")
            live.transport.looping = false;
        else if (action == "silent")
            live.runFor (parts[1].getDoubleValue(), false);
        else if (action == "odd")
            live.runFor (parts[1].getDoubleValue(), false, true);
        else if (action == "stamp")
            live.transport.stamp = (std::uint32_t) parts[1].getHexValue64();
        else if (action == "state")
            live.transport.state = parts[1].getIntValue();
        else
        {
            // The steps before this one have already run, and their tallies are not printed.
            std::fprintf (stderr, "unknown step %s\n", step.toRawUTF8());
            return 64;
        }
    }

    const auto& h = live.heard;
    std::printf ("{\"blocks\":%lld,\"heardBlocks\":%lld,\"engagedBlocks\":%lld,\"dryBlocks\":%lld,\"settling\":%lld,"
                 "\"underruns\":%lld,\"mismatches\":%lld,\"compared\":%lld,\"silentBlocks\":%lld,\"maxError\":%.9g,"
                 "\"minLead\":%lld,\"maxLead\":%lld,\"lateTicks\":%lld,\"finalSeq\":%u,\"underrunTimes\":[",
                 (long long) h.blocks, (long long) h.heardBlocks, (long long) h.engagedBlocks, (long long) h.dryBlocks,
                 (long long) h.settling, (long long) h.underruns, (long long) h.mismatches, (long long) h.compared,
                 (long long) h.silentBlocks, h.maxError, (long long) (h.heardBlocks > 0 ? h.minLead : 0),
                 (long long) h.maxLead, (long long) h.lateTicks, seqOf (view));
    for (size_t i = 0; i < h.underrunTimes.size(); ++i)
    {
        const auto& u = h.underrunTimes[i];
        std::printf ("%s[%.3f,%.3f,%.3f,%lld]", i == 0 ? "" : ",", u.atMs, u.dueMs, u.previousMs, (long long) u.lead);
    }
    std::printf ("]}\n");
    std::fflush (stdout);
    // A check that compared nothing has proven nothing: only a clip heard and matched passes.
    if (live.clip != nullptr && (h.compared == 0 || h.mismatches > 0))
    {
        if (h.compared == 0)
            std::fprintf (stderr, "nothing was compared: no block of the clip was heard\n");
        else
            std::fprintf (stderr, "%lld samples differ from the clip times the gain\n", (long long) h.mismatches);
        return 1;
    }
    return 0;
}
} // namespace

// Exit codes: 0 for success, 1 for a clip not matched, 2 for a clip file that cannot be read, 3
// for a region that cannot be opened or resized, 64 for wrong arguments. The action must come
// first, and every action needs a stem.
int main (int argc, char* argv[])
{
    const auto args = vexmora::platform::programArguments (argc, argv);
    const auto stem = option (args, "--stem");
    if (args.isEmpty() || stem.isEmpty())
    {
        std::fprintf (stderr, "usage: vexmora-edit-bridge dump|pattern|hammer|fields|shrink|play --stem STEM [options]\n");
        return 64;
    }

    const auto action = args[0];
    // Handled before the region is mapped, since it works on the named object and needs no view.
    if (action == "shrink")
    {
        juce::String error;
        const auto size = (std::size_t) juce::jmax<juce::int64> (0, option (args, "--size", "0").getLargeIntValue());
        if (vexmora::platform::SharedMemoryMapping::resizeObject (juce::String (regionNameFor (stem.toStdString())), size, error))
        {
            std::printf ("{\"size\":%zu}\n", size);
            return 0;
        }
        std::fprintf (stderr, "could not resize the EDIT region: %s\n", error.toRawUTF8());
        return 3;
    }

    vexmora::platform::SharedMemoryMapping mapping;
    if (! openRegion (mapping, stem))
        return 3;
    auto* view = static_cast<std::uint8_t*> (mapping.data());

    if (action == "dump")
        return dump (view);
    if (action == "pattern")
        return pattern (view, (std::uint64_t) option (args, "--seed", "1").getLargeIntValue());
    if (action == "hammer")
        return hammer (view);
    if (action == "fields")
        return fields (view, args);
    if (action == "play")
        return play (view, args);
    std::fprintf (stderr, "unknown action %s\n", action.toRawUTF8());
    return 64;
}
