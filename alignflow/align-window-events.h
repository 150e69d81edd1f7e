#pragma once

namespace vexmora::alignflow
{
// What the window tells ALIGN: its main view's buttons, the plug-in's editor window closing, a
// plug-in scan's result and a fresh look at the clips.
// Threads: message thread.
class AlignWindowEvents
{
public:
    virtual ~AlignWindowEvents() = default;

    // The main view's Align: the device's press on the bridge's session, with its checks and
    // gate; a refusal that the press itself did not report is reported here.
    virtual void pressAlign() = 0;
    virtual void exportAlignedAudio() = 0;
    virtual void onAlignEditorClosed() = 0;
    // A plug-in scan decides afresh whether the integration can be used.
    virtual void liftEngineBlock() = 0;
    // The ALIGN page's clip rows follow the bridge's session.
    virtual void updatePreparedState() = 0;
};
} // namespace vexmora::alignflow
