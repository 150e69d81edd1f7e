#pragma once

#include "editflow/host-command-adapter.h"

#include <string>
#include <utility>
#include <vector>

// The evidence that the top entry of Live's Undo list is the Consolidate one warped preparation
// posted. It travels to the device as text and comes back with the Undo authorisation, so the
// text is written and parsed strictly. Plain value; any thread.
namespace vexmora::editflow
{
enum class UndoEvidence : int
{
    undoTitle = 0,
    consolidateFile = 1,
};

struct UndoProof
{
    UndoEvidence evidence = UndoEvidence::undoTitle;
    std::int64_t generation = 0;
    std::string operationId, clipId, track, selectionFingerprint, hostFingerprint, sourcePath, undoTitle;
    bool enabled = false;
    UndoMenuState menuState = UndoMenuState::unknown;

    bool serialize (std::string& text, std::string& error) const;
    static bool parse (const std::string& text, UndoProof& proof, std::string& error);
    bool validate (std::string& error) const;
    // Also compares the Live process the proof was made in with the one seen now.
    static bool matchesFreshObservation (const std::string& proofText, const HostObservation& fresh, std::string& error);
};

// The Live process as replies and proofs name it: "<pid>:<creation time>:<executable name>".
std::string hostFingerprintOf (const HostObservation& observation);

bool parseUndoProofFields (const std::string& text, std::vector<std::pair<std::string, std::string>>& fields,
                           std::string& error);
} // namespace vexmora::editflow
