#pragma once

#include <juce_core/juce_core.h>

#include <utility>

namespace vexmora::records
{
// A juce::var whose copies never share arrays or objects with their source: copying clones
// deeply, so a reply copied into another thread cannot be changed behind its back. One object
// belongs to one thread at a time.
class DetachedVar : public juce::var
{
public:
    DetachedVar() = default;
    DetachedVar (const juce::var& source) : juce::var (source) {}
    DetachedVar (juce::var&& source) noexcept : juce::var (std::move (source)) {}
    DetachedVar (const DetachedVar& other) : juce::var (other.clone()) {}
    DetachedVar (DetachedVar&& other) noexcept : juce::var (std::move (static_cast<juce::var&> (other))) {}
    ~DetachedVar() = default;

    DetachedVar& operator= (const DetachedVar& other)
    {
        if (this != &other)
            juce::var::operator= (other.clone());
        return *this;
    }

    DetachedVar& operator= (DetachedVar&& other) noexcept
    {
        juce::var::operator= (std::move (static_cast<juce::var&> (other)));
        return *this;
    }

    DetachedVar& operator= (const juce::var& source)
    {
        juce::var::operator= (source);
        return *this;
    }

    DetachedVar& operator= (juce::var&& source) noexcept
    {
        juce::var::operator= (std::move (source));
        return *this;
    }
};
} // namespace vexmora::records
