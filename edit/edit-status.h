#pragma once

#include <juce_core/juce_core.h>

namespace vexmora::edit
{
// One status report of the EDIT session: what happened, for the program to decide on, and the
// sentence for people, made once where it happened. A value: any thread may copy it.
struct EditStatus
{
    enum class Kind
    {
        plain,            // for people only: nothing follows from it
        bridgeMissing,    // the session no longer hears its Bridge; the audio went dry
        bridgeRestored,   // the Bridge is heard again
        bridgeNeedsUpdate // the Bridge in Live is of another version
    };

    Kind kind = Kind::plain;
    juce::String text;
};
} // namespace vexmora::edit
