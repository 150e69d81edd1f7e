#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::workflow
{
// What a workflow tells the window's status texts, made where it happens: the kind and the
// product say what the window does with it; the text is only shown (or logged), never read.
// A plain value: any thread may make and copy one.
struct RuntimeMessage
{
    enum class Kind
    {
        idle,     // the work ended or waits: the progress line ends
        refresh,  // a step with no line of its own: the views only follow the state
        progress, // the ALIGN progress line
        failure,  // a lasting failure: shown in the error slot of its product
        blocked   // a state the views show of their own (an uncertain recovery, what blocks
                  // ALIGN): the progress line ends and no error slot takes it
    };
    enum class Product
    {
        align,
        edit
    };

    Kind kind = Kind::refresh;
    juce::String text;
    Product product = Product::align;

    static RuntimeMessage idle (const juce::String& text = {}) { return { Kind::idle, text }; }
    static RuntimeMessage refresh (const juce::String& text) { return { Kind::refresh, text }; }
    static RuntimeMessage progress (const juce::String& text) { return { Kind::progress, text }; }
    static RuntimeMessage failure (const juce::String& text, Product product = Product::align) { return { Kind::failure, text, product }; }
    static RuntimeMessage blocked (const juce::String& text) { return { Kind::blocked, text }; }
};
} // namespace vexmora::workflow
