/*
 * Builds a log entry as a list of parts, each a text with its kind. Every append goes through add,
 * which drops empty text and merges neighbours of the same unmarked kind. The running character
 * count stays equal to the summed part lengths, so add and dropFront change it together with the
 * list.
 */
#include "records/activity-entry.h"

namespace vexmora::records
{
ActivityEntry ActivityEntry::plain (const juce::String& text)
{
    ActivityEntry entry;
    entry.add (PartKind::plain, text);
    return entry;
}

void ActivityEntry::add (PartKind kind, const juce::String& text)
{
    if (text.isEmpty())
        return;
    chars += text.length();
    // Marked parts stay separate even when two of one kind meet: two track names side by side
    // remain two fields.
    const bool unmarked = kind == PartKind::plain || kind == PartKind::text;
    if (unmarked && ! partList.empty() && partList.back().kind == kind)
        partList.back().text += text;
    else
        partList.push_back ({ kind, text });
}

ActivityEntry& ActivityEntry::operator<< (const juce::String& text)
{
    add (PartKind::text, text);
    return *this;
}

ActivityEntry& ActivityEntry::operator<< (const char* text)
{
    add (PartKind::text, juce::String (juce::CharPointer_UTF8 (text)));
    return *this;
}

ActivityEntry& ActivityEntry::operator<< (int number) { return *this << juce::String (number); }
ActivityEntry& ActivityEntry::operator<< (juce::int64 number) { return *this << juce::String (number); }

ActivityEntry& ActivityEntry::operator<< (const Field& field)
{
    add (field.kind, field.value);
    return *this;
}

ActivityEntry& ActivityEntry::operator<< (const ActivityEntry& other)
{
    for (const auto& part : other.partList)
        add (part.kind, part.text);
    return *this;
}

void ActivityEntry::dropFront (int count)
{
    if (count <= 0)
        return;
    if (count >= chars)
    {
        partList.clear();
        chars = 0;
        return;
    }
    size_t whole = 0;
    // With parts of 3, 5 and 4 characters and a count of 6, the first part goes whole and count
    // falls to 3, which the cut below takes off the second part.
    while (whole < partList.size() && partList[whole].text.length() <= count)
    {
        count -= partList[whole].text.length();
        chars -= partList[whole].text.length();
        ++whole;
    }
    partList.erase (partList.begin(), partList.begin() + static_cast<std::ptrdiff_t> (whole));
    if (count > 0 && ! partList.empty())
    {
        partList.front().text = partList.front().text.substring (count);
        chars -= count;
    }
}

juce::String ActivityEntry::text() const
{
    juce::String joined;
    joined.preallocateBytes (static_cast<size_t> (chars) + 16);
    for (const auto& part : partList)
        joined += part.text;
    return joined;
}
} // namespace vexmora::records
