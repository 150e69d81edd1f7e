#pragma once

#include "platform/ara/editor-automation.h"
#include "standins/ara-document/plugin-document.h"

#include <map>
#include <string>
#include <vector>

namespace vexmora::standins
{
// The texts of the track-role selectors of the session-data (newer) layout.
namespace roleText
{
constexpr const char* none = "No assignment";
constexpr const char* guideOfGuide = "Guide (Guide)";
constexpr const char* guideOfDub = "Guide (Dub)";
constexpr const char* dubOfGuide = "Dub track (Guide)";
} // namespace roleText

// The samples by which dub must be moved earlier to match guide best (negative: later),
// searched within one second either way over the first stretch of both signals.
std::int64_t crossCorrelationLag (const std::vector<std::vector<float>>& guide,
                                  const std::vector<std::vector<float>>& dub, double sampleRate);

// Failure switches of the Dub lane's Capture control in the editors, from the environment
// variable VEXMORA_STANDIN_CAPTURE, read at each use: "missing" (not in the editor), "disabled",
// "inert" (shown and enabled, but a press does nothing and reports so).
void applyCaptureSwitch (std::vector<platform::ara::AutomationControl>& controls, int dubCaptureId);
bool captureIsInert();

// The alignment stand-ins' document state: which audio modification is the Guide, which are
// Dubs, and the two Capture lanes with their role selectors.
class AlignmentBehaviour final : public platform::ara::plugin::DocumentBehaviour
{
public:
    explicit AlignmentBehaviour (bool usesSessionData) : sessionData (usesSessionData) {}

    std::vector<std::uint8_t> storeState (platform::ara::plugin::Document& document) override;
    bool restoreState (platform::ara::plugin::Document& document, const std::vector<std::uint8_t>& bytes) override;
    std::int64_t regionShift (platform::ara::plugin::Document& document, const platform::ara::plugin::PlaybackRegionObject& region) override;
    // Reads the stretch the lag is searched in at once, on the document's thread; the rest of
    // a source streams while it plays.
    void samplesAccessEnabled (platform::ara::plugin::Document& document, platform::ara::plugin::AudioSourceObject& source) override;
    bool streamsAudio() const override { return true; }

    // Capture: lane 0 takes the Guide, any other lane the Dubs, from the selected regions (the
    // session-data layout adds Dubs, the older one replaces its one Dub).
    bool capture (int lane, const std::vector<platform::ara::plugin::PlaybackRegionObject*>& selected);
    // The lane's role selector (session-data layout only): its items and current text.
    static std::vector<std::string> roleItems (int lane);
    std::string laneRole (int lane) const;
    bool stepLaneRole (int lane); // one step to the next item; false at the last
    bool laneCaptured (int lane) const;

    // The assignment in force: a Guide and Dubs that follow it.
    std::string guideId() const;
    std::vector<std::string> dubIds() const;

private:
    int laneIndex (int lane) const { return lane <= 0 ? 0 : 1; }

    bool sessionData;
    std::string capturedGuide;
    std::vector<std::string> capturedDubs;
    int laneRoleIndex[2] { 0, 0 };
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> lags; // by source serials
};
} // namespace vexmora::standins
