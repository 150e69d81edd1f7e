#pragma once

namespace vexmora::alignflow
{
// What the last ALIGN operation of the session proved: a verified Commit, a verified Revert, or
// neither. Message thread only.
struct AlignOutcome
{
    bool committed = false;
    bool reverted = false;

    void forget() { committed = reverted = false; }
    void set (bool wasCommitted, bool wasReverted)
    {
        committed = wasCommitted;
        reverted = wasReverted;
    }
};
} // namespace vexmora::alignflow
