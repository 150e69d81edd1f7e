// The stand-in device keeps Live's Set in set.json and saves it whenever Live replaces a clip.
// Names from every plane (an emoji is saved as an escaped surrogate pair) must name the same
// clips when the Set is loaded again, or the next run after a Commit cannot find its clips.
#include "standins/device/set-description.h"
#include "support/test-support.h"

#include <gtest/gtest.h>

namespace
{
juce::String utf8 (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); }

const char* const clipNames[] = {
    "Lead \xf0\x9f\x8e\xa4 take",                                        // emoji
    "\xf0\xa0\x80\x8b\xf0\xa9\xb8\xbd \xe4\xb8\xad",                     // CJK extension B
    "Cafe\xcc\x81",                                                      // combining mark
    "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", // right-to-left text
};

TEST (DeviceSetNames, ClipsKeepTheirNamesWhenTheSavedSetIsLoadedAgain)
{
    for (const auto* bytes : clipNames)
    {
        SCOPED_TRACE (bytes);
        vexmora::test::TempFolder temp;
        const auto name = utf8 (bytes);
        const auto setFile = temp.path().getChildFile ("set.json");
        // Saved by JUCE's writer, as the device saves it: characters beyond U+FFFF escaped in pairs.
        juce::var clip (new juce::DynamicObject());
        clip.getDynamicObject()->setProperty ("name", name);
        clip.getDynamicObject()->setProperty ("file", name + ".wav");
        juce::var set (new juce::DynamicObject());
        set.getDynamicObject()->setProperty ("clips", juce::Array<juce::var> { clip });
        ASSERT_TRUE (setFile.replaceWithText (juce::JSON::toString (set)));

        device::SetDescription first;
        juce::String error;
        ASSERT_TRUE (first.load (setFile, error)) << error;
        const auto replaced = temp.path().getChildFile ("aligned " + name + ".wav").getFullPathName();
        ASSERT_TRUE (first.replaceClipFile (name, replaced, error)) << error;

        device::SetDescription again;
        ASSERT_TRUE (again.load (setFile, error)) << error;
        juce::String members;
        EXPECT_TRUE (again.editMembers ("setDub", name, "life-1", members, error)) << error;
        EXPECT_EQ (again.clipFiles()[name].toStdString(), replaced.toStdString());
    }
}
} // namespace
