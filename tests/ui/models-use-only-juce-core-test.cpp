// The models build without any JUCE module above juce_core, so that any thread, and any
// program without a display, can use them. Included first, before anything else of the test.
#include "ui/models/display-text.h"
#include "ui/models/product-info.h"
#include "ui/models/status-builders.h"
#include "ui/models/user-facing-message.h"
#include "ui/models/view-models.h"

#if defined(JUCE_EVENTS_H_INCLUDED) || defined(JUCE_DATA_STRUCTURES_H_INCLUDED) || defined(JUCE_GRAPHICS_H_INCLUDED) \
    || defined(JUCE_GUI_BASICS_H_INCLUDED) || defined(JUCE_GUI_EXTRA_H_INCLUDED) || defined(JUCE_AUDIO_BASICS_H_INCLUDED) \
    || defined(JUCE_AUDIO_FORMATS_H_INCLUDED) || defined(JUCE_AUDIO_PROCESSORS_H_INCLUDED)
#error "A ui/models header pulls in a JUCE module above juce_core"
#endif
