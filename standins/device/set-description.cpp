/*
 * Holds a Set as a JSON tree and turns its clips into the members of outgoing messages. Loading
 * comes first: it fills the tree, the folder that relative clip paths start from, and the file
 * that later changes are saved to. Clips are found by name or by track and beat, and both ways end
 * in the same routine that builds the clip as it is sent. Changes go into the tree first and then
 * rewrite the whole file. Writing the demo stands apart: it produces tone files and a description
 * that can be loaded afterwards, without loading it.
 */
#include "standins/device/set-description.h"

#include "core/json-file.h"
#include "core/plain-text.h"

#include <cmath>
#include <cstring>

namespace device
{
namespace
{
// These lists decide how a command's argument is read: one clip name, names separated by commas,
// or nothing. "clearDub" is in none of them because its argument is a number, so it is handled by
// name wherever the lists are used.
const juce::StringArray oneClip { "setGuide", "setDub", "addDub" };
const juce::StringArray severalClips { "addDubs", "setDubs" };
const juce::StringArray noClip { "clearGuide", "clearDubs" };

// Writes the bytes unless the file already holds exactly them: Vexmora's records of an earlier
// run name the demo's files by signature, and a rewrite with the same audio would break them.
bool writeUnlessSame (const juce::File& file, const void* data, size_t size)
{
    if (file.existsAsFile() && file.getSize() == (juce::int64) size)
    {
        juce::MemoryBlock existing;
        // The size is checked again after loading because memcmp reads that many bytes from both
        // buffers.
        if (file.loadFileAsData (existing) && existing.getSize() == size && std::memcmp (existing.getData(), data, size) == 0)
            return true;
    }
    // Lets the demo go into a folder that does not exist yet. The result is not looked at here; if
    // the folder cannot be made, the write below fails and reports it.
    file.getParentDirectory().createDirectory();
    return file.replaceWithData (data, size);
}

// A sine tone as 16- or 24-bit PCM WAV, written by hand: the stand-in needs no audio library.
bool writeToneWav (const juce::File& file, double rate, int channels, int bits, double seconds, double hz)
{
    // For 8 seconds at 44100 Hz this gives 352800 frames; with 2 channels of 2 bytes that is
    // 1411200 data bytes. The header stores sizes in 32 bits, so the tone has to stay short enough
    // for that.
    const auto frames = (juce::int64) std::llround (rate * seconds);
    const int bytesPerSample = bits / 8;
    const auto dataBytes = (juce::uint32) (frames * channels * bytesPerSample);
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the samples. The stream writes integers low byte
    // first, as WAV requires.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    // The format chunk is 16 bytes long, and format 1 is plain PCM.
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // Bytes per second, then bytes per frame: 44100 Hz in 16-bit stereo gives 176400 and 4.
    out.writeInt ((int) rate * channels * bytesPerSample);
    out.writeShort ((short) (channels * bytesPerSample));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    // Largest positive sample value; every depth other than 16 is scaled as 24-bit.
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    for (juce::int64 i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
        {
            // The peak is 40 percent of full scale, about 13107 in 16 bits. Adding c shifts each
            // channel by one radian, so left and right differ. The result depends on the arguments
            // alone, which lets a repeated run find its file unchanged.
            const auto v = (int) std::lround (0.4 * full * std::sin (juce::MathConstants<double>::twoPi * hz * (double) i / rate + c));
            // Samples are stored low byte first, and a negative value keeps its two's complement
            // bytes: -2 in 24 bits becomes fe ff ff.
            for (int b = 0; b < bytesPerSample; ++b)
                out.writeByte ((char) ((v >> (8 * b)) & 0xff));
        }
    return writeUnlessSame (file, out.getData(), out.getDataSize());
}
} // namespace

// True for "clearDub" as well, though its argument may be left empty: editMembers then takes Dub
// 1.
bool editTakesArgument (const juce::String& cmd)
{
    return oneClip.contains (cmd) || severalClips.contains (cmd) || cmd == "clearDub";
}

bool SetDescription::load (const juce::File& file, juce::String& error)
{
    // Read as the program reads JSON, so that a name the Set was saved with (an emoji is
    // written as an escaped surrogate pair) reads back as the same name.
    const auto read = vexmora::core::json::readJsonFile (file, 64 * 1024 * 1024);
    if (read.outcome == vexmora::core::json::JsonFile::Outcome::missing)
    {
        error = "no Set description at " + file.getFullPathName();
        return false;
    }
    if (read.outcome != vexmora::core::json::JsonFile::Outcome::read || ! read.value.isObject() || ! read.value["clips"].isArray())
    {
        error = "the Set description is not a JSON object with a \"clips\" list: " + read.problem;
        return false;
    }
    // Assigned only after every check has passed, so a failed load leaves the Set loaded before in
    // place. The three belong together: folder resolves the clip paths in this description, and
    // setFile is where its changes are saved.
    description = read.value;
    folder = file.getParentDirectory();
    setFile = file;
    return true;
}

// Builds the message for one selected clip. members is written only on success; every failure
// returns false with the reason in error.
bool SetDescription::editClipMembers (const juce::String& name, const juce::String& lifecycleId, juce::String& members,
                                      juce::String& error) const
{
    if (! isLoaded())
        return (error = "load a Set description first (set FILE or demo-set FOLDER)"), false;
    const auto clip = clipMembers (vexmora::core::text::trimmed (name), lifecycleId, error);
    if (! clip.isObject())
        return false;
    juce::var message (new juce::DynamicObject());
    auto* object = message.getDynamicObject();
    // A key the description lacks is left out of the message rather than sent empty.
    for (const char* key : { "sessionId", "sampleRate", "tempo", "projectPath" })
        if (description.hasProperty (key))
            object->setProperty (key, description[key]);
    object->setProperty ("clip", clip);
    // Live's side of an EDIT selection: the Bridges on the clip's track and the clip's volume as
    // Live shows it.
    object->setProperty ("editBridgeCount", description.hasProperty ("editBridgeCount") ? description["editBridgeCount"] : juce::var (1));
    // The clip's own value wins, and "0.0 dB" is used only when the description gives none.
    object->setProperty ("gainDisplay", clip.hasProperty ("gainDisplay") ? clip["gainDisplay"] : juce::var ("0.0 dB"));
    members = juce::JSON::toString (message, true);
    return true;
}

bool SetDescription::replaceClipFile (const juce::String& name, const juce::String& path, juce::String& error)
{
    // Live plays a replaced clip unwarped from the file's start.
    if (const auto* clips = description["clips"].getArray())
        for (const auto& clip : *clips)
            if (auto* object = clip.getDynamicObject(); object != nullptr && clip["name"].toString() == name)
                object->setProperty ("warping", false);
    // Saving happens in here, so the warping change made above reaches the file in the same write.
    return setClipFile (name, path, error);
}

bool SetDescription::setClipFile (const juce::String& name, const juce::String& path, juce::String& error)
{
    auto* clips = description["clips"].getArray();
    for (int i = 0; clips != nullptr && i < clips->size(); ++i)
        if (auto* object = clips->getReference (i).getDynamicObject(); object != nullptr && clips->getReference (i)["name"].toString() == name)
        {
            // The tree holds its objects by reference, so setting a member through this pointer
            // changes the description itself. The path is stored as given and resolved only when
            // it is read.
            object->setProperty ("file", path);
            // With no file set, the change stays in memory and counts as success. If the write
            // fails, the tree still keeps the new path.
            if (setFile != juce::File() && ! setFile.replaceWithText (juce::JSON::toString (description)))
                return (error = "could not write " + setFile.getFullPathName()), false;
            return true;
        }
    error = "the Set has no clip named \"" + name + "\"";
    return false;
}

juce::StringPairArray SetDescription::clipFiles() const
{
    juce::StringPairArray files;
    if (const auto* clips = description["clips"].getArray())
        for (const auto& clip : *clips)
        {
            const auto path = clip["file"].toString();
            // Names are the keys and are compared without regard to case, so a later clip with the
            // same name replaces the earlier entry.
            files.set (clip["name"].toString(), juce::File::isAbsolutePath (path) ? path : folder.getChildFile (path).getFullPathName());
        }
    return files;
}

// Stores the state and the new clip paths in one save. Clips not named in changedFiles keep their
// file, and names that match no clip are passed over without an error.
bool SetDescription::setLiveState (const juce::var& state, const juce::StringPairArray& changedFiles, juce::String& error)
{
    if (auto* clips = description["clips"].getArray())
        for (auto& clip : *clips)
            if (auto* object = clip.getDynamicObject(); object != nullptr && changedFiles.containsKey (clip["name"].toString()))
                object->setProperty ("file", changedFiles[clip["name"].toString()]);
    if (auto* object = description.getDynamicObject())
        object->setProperty ("fakeLive", state);
    if (setFile != juce::File() && ! setFile.replaceWithText (juce::JSON::toString (description)))
        return (error = "could not write " + setFile.getFullPathName()), false;
    return true;
}

// Builds a clip as it is sent: a copy of its entry, with the stored path made absolute and missing
// members filled in. Returns an empty value with the reason in error when no entry fits.
juce::var SetDescription::clipMembers (const juce::String& name, const juce::String& lifecycleId, juce::String& error) const
{
    const auto* clips = description["clips"].getArray();
    for (int i = 0; clips != nullptr && i < clips->size(); ++i)
    {
        const auto& entry = clips->getReference (i);
        if (entry["name"].toString() != name)
            continue;
        // A deep copy, so that the members added and removed below do not end up in the
        // description and its saved file.
        auto clip = entry.clone();
        auto* object = clip.getDynamicObject();
        // An entry that is not an object has an empty name, so it can get this far when the name
        // asked for is empty too.
        if (object == nullptr)
            break;
        const auto path = entry["file"].toString();
        // A relative path starts from the description's folder: "lead.wav" in /sets/demo becomes
        // /sets/demo/lead.wav. A clip without a path gets no "filePath" at all.
        if (path.isNotEmpty())
            object->setProperty ("filePath", juce::File::isAbsolutePath (path) ? path : folder.getChildFile (path).getFullPathName());
        object->removeProperty ("file");
        const auto setIfAbsent = [object] (const char* key, const juce::var& value) {
            if (! object->hasProperty (key))
                object->setProperty (key, value);
        };
        // The position in the list stands in for a missing track index. indexAt uses the same
        // fallback, so a track index sent out from here leads back to the same clip; change both
        // together.
        setIfAbsent ("trackIndex", i);
        setIfAbsent ("track", name);
        setIfAbsent ("isArrangement", true);
        setIfAbsent ("lifecycleId", lifecycleId);
        // Live's device reads the clip's state (gain, colour, pitch) with its place.
        setIfAbsent ("stateCaptured", true);
        return clip;
    }
    error = "the Set has no clip named \"" + name + "\"";
    return {};
}

int SetDescription::indexAt (int trackIndex, double startBeats) const
{
    const auto* clips = description["clips"].getArray();
    for (int i = 0; clips != nullptr && i < clips->size(); ++i)
    {
        const auto& entry = clips->getReference (i);
        const int track = entry.hasProperty ("trackIndex") ? (int) entry["trackIndex"] : i;
        // Beats are compared with a tolerance, since they may not come back from a message exactly
        // as sent: 5.005 finds a clip at 5.0, 5.02 does not. The first match wins.
        if (track == trackIndex && std::abs ((double) entry["startBeats"] - startBeats) <= 0.01)
            return i;
    }
    return -1;
}

// Gives an empty value when no clip is at that place. The place is first turned into a name and
// the clip then looked up by it, so this relies on clip names being unique.
juce::var SetDescription::clipAt (int trackIndex, double startBeats, const juce::String& lifecycleId) const
{
    const int i = indexAt (trackIndex, startBeats);
    if (i < 0)
        return {};
    juce::String ignored;
    return clipMembers (description["clips"][i]["name"].toString(), lifecycleId, ignored);
}

bool SetDescription::replaceClipFile (int trackIndex, double startBeats, const juce::String& path, juce::String& error)
{
    const int i = indexAt (trackIndex, startBeats);
    // A place with no clip and an entry that is not an object both end up as null here and share
    // one error.
    auto* clip = i >= 0 ? description["clips"][i].getDynamicObject() : nullptr;
    if (clip == nullptr)
    {
        error = "the Set has no clip on track " + juce::String (trackIndex) + " at beat " + juce::String (startBeats);
        return false;
    }
    // Only the path changes; unlike the overload that takes a name, this one leaves "warping" as
    // it was.
    clip->setProperty ("file", path);
    if (setFile != juce::File() && ! setFile.replaceWithText (juce::JSON::toString (description)))
    {
        error = "could not save " + setFile.getFullPathName();
        return false;
    }
    return true;
}

// Builds the message for a session edit: the Set's general members first, then what the command
// needs. members is written only on success.
bool SetDescription::editMembers (const juce::String& cmd, const juce::String& argument, const juce::String& lifecycleId,
                                  juce::String& members, juce::String& error) const
{
    if (! isLoaded())
    {
        error = "load a Set description first (set FILE or demo-set FOLDER)";
        return false;
    }
    juce::var message (new juce::DynamicObject());
    auto* object = message.getDynamicObject();
    for (const char* key : { "sessionId", "sampleRate", "bitDepth", "tempo", "projectPath" })
        if (description.hasProperty (key))
            object->setProperty (key, description[key]);

    if (oneClip.contains (cmd))
    {
        const auto clip = clipMembers (vexmora::core::text::trimmed (argument), lifecycleId, error);
        if (! clip.isObject())
            return false;
        object->setProperty ("clip", clip);
    }
    else if (severalClips.contains (cmd))
    {
        juce::Array<juce::var> list;
        for (const auto& name : juce::StringArray::fromTokens (argument, ",", "\""))
        {
            // Empty names are skipped, so "Lead, ,Double" gives two clips, and an argument without
            // names gives an empty list.
            if (vexmora::core::text::trimmed (name).isEmpty())
                continue;
            const auto clip = clipMembers (vexmora::core::text::trimmed (name), lifecycleId, error);
            // One unknown name fails the whole command, so a message never carries just part of
            // the clips asked for.
            if (! clip.isObject())
                return false;
            list.add (clip);
        }
        object->setProperty ("clips", list);
    }
    else if (cmd == "clearDub")
        object->setProperty ("dubNumber", argument.isNotEmpty() ? argument.getIntValue() : 1);
    else if (! noClip.contains (cmd))
    {
        // Only commands outside all the lists get here. "clearGuide" and "clearDubs" pass the test
        // above and are sent with the general members alone.
        error = "not a session edit: " + cmd;
        return false;
    }
    members = juce::JSON::toString (message, true);
    return true;
}

bool SetDescription::writeDemo (const juce::File& demoFolder, juce::String& error)
{
    // 120 beats per minute: 2 beats per second.
    const struct
    {
        const char* name;
        const char* file;
        double rate;
        int channels, bits;
        double seconds, startBeats, hz;
    } clips[] = {
        { "Lead", "lead.wav", 44100.0, 2, 16, 8.0, 0.0, 220.0 },
        { "Double", "double.wav", 48000.0, 1, 24, 7.0, 1.0, 330.0 },
        { "Harmony", "harmony.wav", 96000.0, 2, 24, 6.0, 2.5, 440.0 },
        { "Whisper", "whisper.wav", 44100.0, 1, 16, 8.5, -0.5, 550.0 },
    };
    juce::Array<juce::var> list;
    int track = 0;
    for (const auto& c : clips)
    {
        // The audio is written before the description, so set.json is written only once every file
        // it names is in place. A failure leaves the tones already written in the folder.
        if (! writeToneWav (demoFolder.getChildFile (c.file), c.rate, c.channels, c.bits, c.seconds, c.hz))
        {
            error = "could not write " + demoFolder.getChildFile (c.file).getFullPathName();
            return false;
        }
        juce::var clip (new juce::DynamicObject());
        auto* o = clip.getDynamicObject();
        o->setProperty ("name", c.name);
        o->setProperty ("track", juce::String (c.name) + " Vox");
        o->setProperty ("trackIndex", track++);
        // Stored as a bare file name, so the demo folder can be moved and its clips still resolve.
        o->setProperty ("file", c.file);
        // Moves every clip 4 beats later, which keeps all starts positive: Whisper goes from -0.5
        // to 3.5, Lead from 0 to 4.
        o->setProperty ("startBeats", c.startBeats + 4.0);
        // The factor 2 is the beats per second at the tempo set below, so Lead's 8 seconds last 16
        // beats; change both together.
        o->setProperty ("lengthBeats", c.seconds * 2.0);
        list.add (clip);
    }
    juce::var set (new juce::DynamicObject());
    auto* o = set.getDynamicObject();
    o->setProperty ("sessionId", "demo-session");
    o->setProperty ("sampleRate", 48000);
    o->setProperty ("bitDepth", 24);
    o->setProperty ("tempo", 120);
    o->setProperty ("clips", list);
    const auto text = juce::JSON::toString (set);
    // A set.json that later edits have changed no longer matches this text and is put back to the
    // demo's starting state.
    if (! writeUnlessSame (demoFolder.getChildFile ("set.json"), text.toRawUTF8(), text.getNumBytesAsUTF8()))
    {
        error = "could not write " + demoFolder.getChildFile ("set.json").getFullPathName();
        return false;
    }
    return true;
}
} // namespace device
