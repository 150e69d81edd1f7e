#include "core/refusal.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using vexmora::core::Outcome;
using vexmora::core::Refusal;

// A step that refuses odd numbers, and one built on it that passes the first refusal on.
Outcome<int> half (int n)
{
    if (n % 2 != 0)
        return Refusal (juce::String (n) + " is odd.");
    return n / 2;
}

Outcome<void> quarterable (int n)
{
    const auto once = half (n);
    if (! once)
        return once.refusal();
    if (const auto twice = half (once.value()); ! twice)
        return twice.refusal();
    return {};
}

TEST (Outcome, CarriesTheValueOrTheFirstRefusal)
{
    struct Case
    {
        int n;
        const char* refusal; // nullptr: done
    };
    const Case cases[] = { { 8, nullptr }, { 0, nullptr }, { 7, "7 is odd." }, { 6, "3 is odd." }, { -2, "-1 is odd." } };
    for (const auto& c : cases)
    {
        const auto outcome = quarterable (c.n);
        ASSERT_EQ (outcome.ok(), c.refusal == nullptr) << c.n;
        EXPECT_EQ (outcome.ok() ? juce::String() : outcome.refusal().sentence(), juce::String (c.refusal == nullptr ? "" : c.refusal)) << c.n;
    }
    EXPECT_EQ (half (8).value(), 4);
}

// The sentence reaches the user as it was written: no trimming, no re-encoding.
TEST (Refusal, KeepsTheSentenceByteForByte)
{
    const auto sentence = juce::String::fromUTF8 ("Die Datei \xe2\x80\x9cTake 1.wav\xe2\x80\x9d fehlt.  \n");
    const Outcome<juce::String> outcome = Refusal (sentence);
    ASSERT_FALSE (outcome.ok());
    EXPECT_EQ (outcome.refusal().sentence().toStdString(), sentence.toStdString());
    EXPECT_EQ (outcome.refusal(), Refusal (sentence));
    EXPECT_NE (outcome.refusal(), Refusal (sentence.trimEnd()));
}

// A value that can only move (a file handle, an open reader) comes out of an outcome whole.
TEST (Outcome, HandsOverAMoveOnlyValue)
{
    auto open = [] (bool works) -> Outcome<std::unique_ptr<int>> {
        if (! works)
            return Refusal ("Not open.");
        return std::make_unique<int> (42);
    };
    auto outcome = open (true);
    ASSERT_TRUE (outcome.ok());
    const auto handle = std::move (outcome).value();
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (*handle, 42);
    EXPECT_EQ (open (false).refusal().sentence(), "Not open.");
}
} // namespace
