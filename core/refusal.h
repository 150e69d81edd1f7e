#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <variant>

// How a function says no. A refusal is the sentence for the user, made once where the failure is
// known and kept exactly: replies, logs and tests compare it byte for byte.
//
// The rule for new and touched code: a function that may refuse returns Outcome<T> (its value or a
// refusal), Outcome<void> when it has no value, or std::optional<Refusal> when it only checks;
// not `bool f (..., juce::String& error)`, and never an empty string meaning "no refusal".
// A caller that must decide more than "go on or tell the user" gets an enum beside the refusal.
//
// Plain values: any thread, as any copy.
namespace vexmora::core
{
class Refusal
{
public:
    // The sentence is never empty: an empty one would be read as no refusal at the edge.
    explicit Refusal (juce::String sentenceForUser) : text (std::move (sentenceForUser)) { jassert (text.isNotEmpty()); }

    const juce::String& sentence() const noexcept { return text; }

    bool operator== (const Refusal& other) const { return text == other.text; }
    bool operator!= (const Refusal& other) const { return text != other.text; }

private:
    juce::String text;
};

template <typename T>
class [[nodiscard]] Outcome
{
public:
    Outcome (const T& value) : state (std::in_place_index<0>, value) {}
    Outcome (T&& value) : state (std::in_place_index<0>, std::move (value)) {}
    Outcome (Refusal refusal) : state (std::in_place_index<1>, std::move (refusal)) {}

    bool ok() const noexcept { return state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok().
    T& value() &
    {
        jassert (ok());
        return *std::get_if<0> (&state);
    }
    const T& value() const&
    {
        jassert (ok());
        return *std::get_if<0> (&state);
    }
    T&& value() && { return std::move (value()); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when not ok().
    const Refusal& refusal() const
    {
        jassert (! ok());
        return *std::get_if<1> (&state);
    }

private:
    std::variant<T, Refusal> state;
};

// A step with no value: done (default-constructed) or refused.
template <>
class [[nodiscard]] Outcome<void>
{
public:
    Outcome() = default;
    Outcome (Refusal refusal) : refused (std::move (refusal)) {}

    bool ok() const noexcept { return ! refused.has_value(); }
    explicit operator bool() const noexcept { return ok(); }

    // Only when not ok().
    const Refusal& refusal() const
    {
        jassert (! ok());
        return *refused;
    }

private:
    std::optional<Refusal> refused;
};
} // namespace vexmora::core
