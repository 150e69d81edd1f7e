#pragma once

// The clip a command is about: a track and a range in beats. A plain value: any thread.

namespace vexmora::editflow
{
struct EditCommandClip
{
    int trackIndex = -1;
    double startBeats = 0.0, lengthBeats = 0.0;
};
} // namespace vexmora::editflow
