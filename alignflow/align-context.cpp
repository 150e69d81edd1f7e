/*
 * Joins the shared context to storage and the window: the choice of commit folder reports its
 * reasons to the host's activity log, and a session is turned into clip rows before the window is
 * told to follow it.
 */
#include "alignflow/align-context.h"

#include "alignflow/clip-audio-import.h"
#include "alignflow/session-helpers.h"
#include "platform/thread-check.h"
#include "storage/live-folders.h"

namespace vexmora::alignflow
{
juce::File AlignContext::chooseCommitDestination (const juce::String& setPath, const juce::File& fallbackFolder,
                                                  const juce::String& label) const
{
    return storage::chooseCommitDestination (setPath, fallbackFolder, label, storage.root(), storage::liveOwnFolders(),
                                             [this] (const juce::String& line) { host.appendActivity (line); });
}

void AlignContext::showClipRows (const vexmora::records::LiveSession* session) const
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    // Taken as a copy once, so the rows and the file lookup describe the same session.
    const auto shown = session != nullptr ? *session : bridge.getSession();
    window.showClipRows (clipImport.clipRows (shown, sessionFiles (storage, shown)));
}

void AlignContext::showSession (const vexmora::records::LiveSession* session) const
{
    showClipRows (session);
    window.sessionShown (session);
}
} // namespace vexmora::alignflow
