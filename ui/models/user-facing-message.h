#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// Turns the internal texts written for the log into the sentences a user reads. Pure
// functions over constant tables: safe to call from any thread.
namespace vexmora::ui
{
// The sentence to show for an internal error or status text; empty for an empty or blank text.
juce::String userFacingMessage (const juce::String& text);

// Whether the text still holds vocabulary a user should not have to read.
bool isTechnicalText (const juce::String& text);

// Whether the text holds an internal term; the first one found (in list order) goes to term
// when given, and term is left alone otherwise.
bool findInternalTerm (const juce::String& text, juce::String* term = nullptr);

// One row of the known beginnings: a text that starts with prefix becomes sentence.
struct MessageRow
{
    const char* prefix;   // UTF-8
    const char* sentence; // UTF-8
};

// The rows in the order they are tried; the first match wins.
const std::vector<MessageRow>& messageTable();

// What the window says while an unfinished ALIGN change blocks ALIGN, with the way out.
juce::String alignUnfinishedSentence();

// The two sentences used when a text is too technical to show as it is.
juce::String uncertainOutcomeSentence();
juce::String nothingChangedSentence();
} // namespace vexmora::ui
