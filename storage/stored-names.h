#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>

namespace vexmora::storage
{
// A state as the record files hold it: one text per value, compared exactly (letter case
// counts). Any thread.
template <typename Value>
using StoredName = std::pair<Value, const char*>;

template <typename Value, size_t count>
juce::String storedNameOf (const StoredName<Value> (&names)[count], Value value)
{
    for (const auto& [known, text] : names)
        if (known == value)
            return text;
    jassertfalse; // every value has its text
    return {};
}

template <typename Value, size_t count>
std::optional<Value> valueNamed (const StoredName<Value> (&names)[count], const juce::String& text)
{
    for (const auto& [known, stored] : names)
        if (text == stored)
            return known;
    return std::nullopt;
}
} // namespace vexmora::storage
