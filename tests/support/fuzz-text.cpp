/*
 * Draws each choice from the caller's random generator, so one seed repeats a text only while the
 * number and order of the draws stay the same.
 */
#include "support/fuzz-text.h"

namespace vexmora::test
{
juce::String mutate (const juce::String& source, juce::Random& random, const juce::StringArray& pieces)
{
    auto text = source;
    for (int edits = 1 + random.nextInt (4); edits > 0; --edits)
    {
        const int length = text.length();
        // The bound is length + 1, so a position can be the very end and an empty text still gives
        // nextInt the positive bound it needs; pieces must hold an entry for the same reason.
        const int at = random.nextInt (length + 1);
        const auto piece = pieces[random.nextInt (pieces.size())];
        switch (random.nextInt (5))
        {
            case 0: text = text.substring (0, at) + piece.substring (0, 1) + text.substring (at + 1); break;
            case 1: text = text.substring (0, at) + piece + text.substring (at); break;
            // substring clamps: with 10 characters, at 8 and a draw of 39, the second part starts
            // at 47 and is empty.
            case 2: text = text.substring (0, at) + text.substring (at + random.nextInt (40)); break;
            case 3: text = text.substring (0, at) + text.substring (at, at + random.nextInt (200)) + text.substring (at); break;
            default: text = text.substring (0, at); break;
        }
    }
    return text;
}

juce::String randomPieces (juce::Random& random, const juce::StringArray& pieces)
{
    juce::String text;
    for (int count = random.nextInt (30); count > 0; --count)
        text << pieces[random.nextInt (pieces.size())];
    return text;
}
} // namespace vexmora::test
