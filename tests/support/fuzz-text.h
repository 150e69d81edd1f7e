#pragma once

#include <juce_core/juce_core.h>

// Inputs of the reader fuzz tests: texts made from a seed or from pieces of the format that
// readers stumble on. The same seed gives the same texts.
namespace vexmora::test
{
// One to four edits of the source: a character replaced by the first character of a piece, a
// piece inserted, up to 40 characters deleted, up to 200 duplicated, or the end cut off.
juce::String mutate (const juce::String& source, juce::Random& random, const juce::StringArray& pieces);

// Up to 29 pieces in a row.
juce::String randomPieces (juce::Random& random, const juce::StringArray& pieces);
} // namespace vexmora::test
