#pragma once

// Record states as the tests write and compare them: by the texts the files hold. Header only:
// include it where the storage layer is linked.

#include "storage/group-record.h"
#include "storage/recovery-record.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vexmora::storage
{
inline bool operator== (vexmora::storage::RecoveryState state, const juce::String& text) { return vexmora::storage::recoveryStateText (state) == text; }
inline bool operator!= (vexmora::storage::RecoveryState state, const juce::String& text) { return ! (state == text); }
inline bool operator== (vexmora::storage::GroupState state, const juce::String& text) { return vexmora::storage::groupStateText (state) == text; }
inline bool operator!= (vexmora::storage::GroupState state, const juce::String& text) { return ! (state == text); }
inline void PrintTo (vexmora::storage::RecoveryState state, std::ostream* out) { *out << vexmora::storage::recoveryStateText (state); }
inline void PrintTo (vexmora::storage::GroupState state, std::ostream* out) { *out << vexmora::storage::groupStateText (state); }
} // namespace vexmora::storage

namespace vexmora::test
{
// The state a fixture names by its stored text; a name no record can hold fails the test.
inline storage::RecoveryState recoveryStateNamed (const juce::String& text)
{
    const auto state = storage::parseRecoveryState (text);
    EXPECT_TRUE (state.has_value()) << "no record state is called " << text;
    return state.value_or (storage::RecoveryState::prepared);
}

inline storage::GroupState groupStateNamed (const juce::String& text)
{
    const auto state = storage::parseGroupState (text);
    EXPECT_TRUE (state.has_value()) << "no group state is called " << text;
    return state.value_or (storage::GroupState::pending);
}
} // namespace vexmora::test
