#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace vexmora::records
{
// One activity log entry as its writer made it: the text people read, in parts, with the user's
// paths and names marked as fields. The privacy sanitizer replaces the fields by placeholders and
// runs its text matchers only on the rest. A value; one thread at a time uses an object.
//
//     ActivityEntry() << "\nImported " << label << " -> " << ActivityEntry::path (file)
class ActivityEntry
{
public:
    enum class PartKind
    {
        plain,   // a plain string from anywhere: the sanitizer matches all its line formats
        text,    // the writer's own words and numbers: matched only for stray paths
        path,    // a file-system path
        setName, // a Live Set (session) name
        trackName,
        clipName,
        audioFileName
    };

    struct Part
    {
        PartKind kind;
        juce::String text;
    };

    // A marked value for operator<<.
    struct Field
    {
        PartKind kind;
        juce::String value;
    };

    static Field path (const juce::File& file) { return { PartKind::path, file.getFullPathName() }; }
    static Field path (const juce::String& value) { return { PartKind::path, value }; }
    static Field setName (const juce::String& name) { return { PartKind::setName, name }; }
    static Field trackName (const juce::String& name) { return { PartKind::trackName, name }; }
    static Field clipName (const juce::String& name) { return { PartKind::clipName, name }; }
    static Field audioFileName (const juce::String& name) { return { PartKind::audioFileName, name }; }

    // An entry whose text carries nothing marked (a line from JUCE, a plug-in, the probe).
    static ActivityEntry plain (const juce::String& text);

    ActivityEntry& operator<< (const juce::String& text);
    ActivityEntry& operator<< (const char* text);
    ActivityEntry& operator<< (int number);
    ActivityEntry& operator<< (juce::int64 number);
    ActivityEntry& operator<< (const Field& field);
    ActivityEntry& operator<< (const ActivityEntry& other);

    // Appends one part, joined to the last one when both are of the same unmarked kind.
    void add (PartKind kind, const juce::String& text);

    // Drops the first count characters (code points); a field cut in two keeps its mark.
    void dropFront (int count);

    const std::vector<Part>& parts() const { return partList; }
    juce::String text() const;
    int length() const { return chars; }
    bool isEmpty() const { return chars == 0; }

private:
    std::vector<Part> partList;
    int chars = 0;
};
} // namespace vexmora::records
