/*
 * Checks the exact wording of the texts the interface shows for updates, clip rows, versions and
 * pages. Most tests loop over a table of inputs and expected strings, so a new case is a new row.
 * The tests that depend on time share a fixture that fixes the zone, and they pass the current
 * time in as a value, so neither the machine's clock nor its zone changes the result.
 */
#include "core/plain-text.h"
#include "support/test-support.h"
#include "ui/models/display-text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace
{
using vexmora::core::text::utf8;

// Runs the test in a fixed zone three hours east of UTC, so local and UTC days differ near
// midnight. Each test program runs one test per process under ctest; the zone is restored
// for runs of the whole program.
class FixedTimeZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copied into a string at once, because the pointer getenv returns may not survive the
        // change to the variable below.
        if (const char* old = std::getenv ("TZ"))
            previous = old;
        // POSIX zone strings count west as positive, so "UTC-3" is three hours east: 21:30 UTC is
        // 00:30 local on the next day. tzset then makes the C library take up the new value.
        vexmora::test::setEnvironment ("TZ", "UTC-3");
        ::tzset();
    }

    void TearDown() override
    {
        if (previous)
            vexmora::test::setEnvironment ("TZ", previous->c_str());
        else
            vexmora::test::setEnvironment ("TZ", nullptr);
        ::tzset();
    }

    // Takes months from 1 to 12, while juce::Time counts them from 0. The final false makes it
    // read the fields as UTC, not in the fixture's zone.
    static juce::int64 utc (int year, int month, int day, int hours, int minutes)
    {
        return juce::Time (year, month - 1, day, hours, minutes, 0, 0, false).toMilliseconds();
    }

private:
    // Empty when TZ was not set at all, which TearDown restores by removing the variable.
    std::optional<std::string> previous;
};

TEST_F (FixedTimeZone, CheckedTimeIsTodayOrADateInLocalTime)
{
    // 2026-03-11 00:30 local.
    const auto now = utc (2026, 3, 10, 21, 30);
    struct Case
    {
        juce::int64 time;
        const char* expected;
    };
    // The third row lies after now and still reads "today", so the local date decides and not the
    // time elapsed. The last is 23:59 local, a minute before its date would change.
    const Case cases[] = {
        { utc (2026, 3, 10, 21, 5), "today at 00:05" },      // same local day, previous UTC day
        { utc (2026, 3, 10, 20, 10), "on 10 Mar at 23:10" }, // same UTC day, previous local day
        { utc (2026, 3, 11, 6, 5), "today at 09:05" },
        { utc (2025, 3, 11, 6, 5), "on 11 Mar at 09:05" }, // same day of the year, earlier year
        { utc (2024, 3, 3, 6, 5), "on 3 Mar at 09:05" },
        { utc (2025, 12, 31, 20, 59), "on 31 Dec at 23:59" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::formatCheckedTime (c.time, now), juce::String (c.expected));
}

TEST_F (FixedTimeZone, UpdateStatusLineNeverLeavesAnEmptyCheckedClause)
{
    const auto now = utc (2026, 3, 11, 9, 0);
    const auto earlier = utc (2026, 3, 11, 6, 5); // 09:05 local

    using State = vexmora::ui::UpdateState;
    struct Case
    {
        State state;
        bool checking;
        juce::int64 lastChecked;
        const char* expected;
    };
    // A lastChecked of 0 means no known time and drops the whole clause. The first row shows that
    // checking wins over the state, and the last that a state outside the enumeration gives an
    // empty line even with a time.
    const Case cases[] = {
        { State::upToDate, true, earlier, "Checking for updates\xe2\x80\xa6" },
        { State::notChecked, false, 0, "Not checked yet." },
        { State::upToDate, false, earlier, "You have the latest version. Checked today at 09:05." },
        { State::upToDate, false, 0, "You have the latest version." },
        { State::updateAvailable, false, earlier, "Checked today at 09:05." },
        { State::updateAvailable, false, 0, "" },
        { State::checkFailed, false, earlier, "Couldn't check for updates. Check your internet connection, then try again. Last checked today at 09:05." },
        { State::checkFailed, false, 0, "Couldn't check for updates. Check your internet connection, then try again." },
        { static_cast<State> (9), false, earlier, "" },
    };
    for (const auto& c : cases)
    {
        vexmora::ui::UpdateStatusModel model;
        model.state = c.state;
        model.checking = c.checking;
        model.lastChecked = c.lastChecked;
        EXPECT_EQ (vexmora::ui::updateStatusLine (model, now), utf8 (c.expected)) << static_cast<int> (c.state) << " " << c.lastChecked;
    }
}

TEST (UpdateBanner, TitleAndMessage)
{
    vexmora::ui::UpdateStatusModel model;
    model.version = "1.1.0";
    EXPECT_EQ (vexmora::ui::updateBannerTitle (model), "Vexmora 1.1.0 is available");
    EXPECT_EQ (vexmora::ui::updateBannerMessage (model), "To install it, quit Live, then run the installer you download.");
    // A summary without a full stop gets one before the instruction; the next one brings its own,
    // which must not be doubled.
    model.summary = "Faster EDIT";
    EXPECT_EQ (vexmora::ui::updateBannerMessage (model), "Faster EDIT. To install it, quit Live, then run the installer you download.");
    model.summary = "Faster EDIT.";
    EXPECT_EQ (vexmora::ui::updateBannerMessage (model), "Faster EDIT. To install it, quit Live, then run the installer you download.");
}

TEST (ClipRowText, LengthInMinutesSecondsAndTenths)
{
    struct Case
    {
        double seconds;
        const char* expected;
    };
    // Zero, negative, non-finite and absurdly large lengths give the placeholder. Rounding to
    // tenths comes before the split into minutes: 59.96 becomes 60.0 and so "1:00.0", never
    // "0:60.0". Minutes do not roll over into hours: 7325.49 rounds to 7325.5, which is 122
    // minutes and 5.5 seconds.
    const Case cases[] = {
        { 0.0, "--:--" },
        { -3.0, "--:--" },
        { std::nan (""), "--:--" },
        { std::numeric_limits<double>::infinity(), "--:--" },
        { 1.0e300, "--:--" },
        { 0.04, "0:00.0" },
        { 0.05, "0:00.1" },
        { 65.34, "1:05.3" },
        { 59.96, "1:00.0" },
        { 600.0, "10:00.0" },
        { 7325.49, "122:05.5" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (vexmora::ui::formatClipLength (c.seconds), juce::String (c.expected)) << c.seconds;
}

TEST (ClipRowText, DisplayTextOfAReadyRow)
{
    EXPECT_EQ (vexmora::ui::clipRowDisplayText ("Lead Vox", "Track 2", "ignored"), utf8 ("Track 2 \xe2\x80\x94 Lead Vox"));
    EXPECT_EQ (vexmora::ui::clipRowDisplayText ("Lead Vox", "", "ignored"), "Lead Vox");
    // Without a clip name the third text stands alone, and the track name is left out.
    EXPECT_EQ (vexmora::ui::clipRowDisplayText ("", "Track 2", "Transferring audio from Live"), "Transferring audio from Live");
    EXPECT_EQ (vexmora::ui::clipRowDisplayText ("", "Track 2", ""), "");
}

TEST (VersionLabel, CutsAtTheFirstDashAndMarksBeta)
{
    struct Case
    {
        const char* version;
        const char* label;
        bool beta;
    };
    // Only a beta suffix, in either case, adds the marker; another suffix is cut off without a
    // trace. An empty version keeps the space after "Version".
    const Case cases[] = {
        { "1.0.1", "Version 1.0.1", false },
        { "1.2.0-beta.3", "Version 1.2.0 \xc2\xb7 Beta", true },
        { "1.2.0-BETA", "Version 1.2.0 \xc2\xb7 Beta", true },
        { "1.2.0-rc1-x", "Version 1.2.0", false },
        { "", "Version ", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (vexmora::ui::versionLabelText (c.version), utf8 (c.label));
        EXPECT_EQ (vexmora::ui::isBetaVersion (c.version), c.beta) << c.version;
    }
}

TEST (PageTitle, EveryPageAndOutOfRangeValues)
{
    using Page = vexmora::ui::RuntimePage;
    const std::pair<Page, const char*> titles[] = {
        { Page::overview, "Overview" },
        { Page::align, "ALIGN" },
        { Page::edit, "EDIT" },
        { Page::plugins, "Plug-Ins" },
        { Page::defaultPlugins, "Default Plug-Ins" },
        { Page::updates, "Updates" },
        { Page::troubleshooting, "Troubleshooting" },
        { Page::about, "About" },
    };
    for (const auto& [page, title] : titles)
        EXPECT_EQ (vexmora::ui::pageTitle (page), juce::String (title));
    // Values on both sides of the range fall back to the first page's title.
    for (const int outside : { 8, -1, 42 })
        EXPECT_EQ (vexmora::ui::pageTitle (static_cast<Page> (outside)), "Overview") << outside;
}
} // namespace
