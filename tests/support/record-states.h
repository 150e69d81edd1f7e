#pragma once

// Record states as the tests write and compare them: by the texts the files hold. Header only:
// include it where the storage layer is linked.

#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <gtest/gtest.h>

#include <ostream>

inline bool operator== (RecoveryState state, const juce::String& text) { return recoveryStateText (state) == text; }
inline bool operator!= (RecoveryState state, const juce::String& text) { return ! (state == text); }
inline bool operator== (GroupState state, const juce::String& text) { return groupStateText (state) == text; }
inline bool operator!= (GroupState state, const juce::String& text) { return ! (state == text); }
inline void PrintTo (RecoveryState state, std::ostream* out) { *out << recoveryStateText (state); }
inline void PrintTo (GroupState state, std::ostream* out) { *out << groupStateText (state); }

namespace vexmora::test
{
// The state a fixture names by its stored text; a name no record can hold fails the test.
inline RecoveryState recoveryStateNamed (const juce::String& text)
{
    const auto state = parseRecoveryState (text);
    EXPECT_TRUE (state.has_value()) << "no record state is called " << text;
    return state.value_or (RecoveryState::prepared);
}

inline GroupState groupStateNamed (const juce::String& text)
{
    const auto state = parseGroupState (text);
    EXPECT_TRUE (state.has_value()) << "no group state is called " << text;
    return state.value_or (GroupState::pending);
}
} // namespace vexmora::test
