/*
 * Builds short display strings for the pages: page titles, the update status and banner, clip rows
 * and the version label. updateStatusLine takes its time clause from formatCheckedTime, and
 * versionLabelText asks isBetaVersion whether to add the Beta mark. Nothing here keeps state, and
 * the current time comes in as an argument, so a result depends on the arguments and, for times,
 * on the local time zone.
 */
#include "ui/models/display-text.h"

#include "core/plain-text.h"

#include <cmath>
#include <iterator>

namespace vexmora::ui
{
namespace
{
using core::text::utf8;

// Indexed by the numeric value of RuntimePage, so the order must follow the enumerators.
constexpr const char* pageTitles[] { "Overview", "ALIGN", "EDIT", "Plug-Ins", "Default Plug-Ins",
                                     "Updates", "Troubleshooting", "About" };

// English month names whatever the system's language, since every other text is English.
constexpr const char* monthNames[] { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
} // namespace

juce::String pageTitle (RuntimePage page)
{
    // A value cast from a number outside the list still gets a title.
    const auto index = static_cast<int> (page);
    if (index < 0 || index >= static_cast<int> (std::size (pageTitles)))
        return pageTitles[0];
    return pageTitles[index];
}

juce::String formatCheckedTime (juce::int64 time, juce::int64 now)
{
    const juce::Time when (time);
    const juce::Time current (now);
    const auto clock = when.formatted ("%H:%M");
    // The year is compared too, because the same day number in another year is not today.
    if (when.getYear() == current.getYear() && when.getDayOfYear() == current.getDayOfYear())
        return "today at " + clock;
    // getMonth() counts from 0, so March gives 2 and picks "Mar".
    return "on " + juce::String (when.getDayOfMonth()) + " " + monthNames[when.getMonth()] + " at " + clock;
}

juce::String updateStatusLine (const UpdateStatusModel& model, juce::int64 now)
{
    const auto timeText = model.lastChecked > 0 ? formatCheckedTime (model.lastChecked, now) : juce::String();
    const auto checkedClause = timeText.isNotEmpty() ? "Checked " + timeText + "." : juce::String();

    // A running check hides the last result, whatever the state says.
    if (model.checking)
        return utf8 ("Checking for updates\xe2\x80\xa6");
    switch (model.state)
    {
        case UpdateState::notChecked:
            return "Not checked yet.";
        case UpdateState::upToDate:
            // Without a known check time there is no "Checked" clause to finish.
            return checkedClause.isEmpty() ? juce::String ("You have the latest version.")
                                           : "You have the latest version. " + checkedClause;
        // Just the time clause, which is empty when no check time is known.
        case UpdateState::updateAvailable:
            return checkedClause;
        case UpdateState::checkFailed:
            return juce::String ("Couldn't check for updates. Check your internet connection, then try again.")
                   + (timeText.isNotEmpty() ? " Last checked " + timeText + "." : juce::String());
    }
    return {};
}

juce::String updateBannerTitle (const UpdateStatusModel& model)
{
    return "Vexmora " + model.version + " is available";
}

juce::String updateBannerMessage (const UpdateStatusModel& model)
{
    // The summary gets a full stop if it lacks one; an empty summary adds neither stop nor space.
    auto message = model.summary;
    if (message.isNotEmpty())
    {
        if (! message.endsWithChar ('.'))
            message << ".";
        message << " ";
    }
    return message + "To install it, quit Live, then run the installer you download.";
}

juce::String formatClipLength (double seconds)
{
    // Non-finite or absurd lengths read as no length rather than overflowing the count.
    if (! std::isfinite (seconds) || seconds <= 0.0 || seconds > 1.0e12)
        return "--:--";
    // Rounds to tenths before splitting, so a carry reaches the minutes: 59.96 gives 600 tenths
    // and "1:00.0", not "0:60.0".
    const auto tenths = static_cast<juce::int64> (std::llround (seconds * 10.0));
    const auto minutes = tenths / 600;
    const auto wholeSeconds = tenths / 10 - 60 * minutes;
    return juce::String (minutes) + ":" + juce::String (wholeSeconds).paddedLeft ('0', 2) + "."
           + juce::String (tenths % 10);
}

juce::String clipRowDisplayText (const juce::String& name, const juce::String& detail, const juce::String& statusText)
{
    if (name.isEmpty())
        return statusText;
    if (detail.isNotEmpty())
        return detail + utf8 (" \xe2\x80\x94 ") + name;
    return name;
}

bool isBetaVersion (const juce::String& version)
{
    return version.containsIgnoreCase ("beta");
}

juce::String versionLabelText (const juce::String& version)
{
    // Cuts at the first hyphen but tests the full version for beta: "1.0.1-beta.2" gives "Version
    // 1.0.1 · Beta".
    auto text = "Version " + version.upToFirstOccurrenceOf ("-", false, false);
    if (isBetaVersion (version))
        text << utf8 (" \xc2\xb7 Beta");
    return text;
}
} // namespace vexmora::ui
