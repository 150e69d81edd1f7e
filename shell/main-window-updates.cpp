// MainWindow: the Updates page and the device follow the update checker. Message thread only.
#include "shell/main-window.h"

#include "core/json-text.h"
#include "platform/thread-check.h"
#include "platform/web-browser.h"

namespace vexmora::shell
{
// The page gets the model on each call, while the device hears only of a change in the offered
// version.
void MainWindow::pushUpdateState()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (shuttingDown)
        return;
    const auto snapshot = updates->snapshot();
    vexmora::ui::UpdateStatusModel model;
    // The cast goes by number alone, so a state added or moved in one enum must be matched in the
    // other.
    model.state = static_cast<vexmora::ui::UpdateState> (snapshot.state); // the same numbers
    model.checking = snapshot.checking;
    model.lastChecked = snapshot.lastChecked.toMilliseconds();
    const bool available = snapshot.state == vexmora::updates::UpdateChecker::State::updateAvailable;
    if (available)
    {
        model.version = snapshot.version;
        model.summary = snapshot.summary;
        model.hasNotes = snapshot.notesUrl.isNotEmpty();
        model.requirements = "Needs " + snapshot.minimumOs + " or later and " + snapshot.minimumLive + " or later.";
    }
    updateModel = model;
    view.setUpdateState (model);

    // An empty string means no update. If "1.4" was offered and the next state has none, ""
    // differs from "1.4" and the device is told; a repeat of "1.4" stops here.
    const auto offered = available ? snapshot.version : juce::String();
    if (offered == offeredUpdateVersion)
        return;
    offeredUpdateVersion = offered;
    runtime.bridge().setUpdateVersion (offered);
    auto* push = new juce::DynamicObject();
    push->setProperty ("v", 1);
    push->setProperty ("ok", true);
    push->setProperty ("cmd", "updateState");
    push->setProperty ("push", true);
    push->setProperty ("updateAvailable", offered);
    // The var takes over the reference-counted object, so nothing here deletes it.
    runtime.bridge().sendToDevice (core::json::toOneLine (juce::var (push)));
}

void MainWindow::openUpdateLink (bool downloadPage)
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    const auto snapshot = updates->snapshot();
    const auto address = downloadPage ? snapshot.downloadUrl : snapshot.notesUrl;
    // An empty address fails the prefix test and is passed over silently; the log line is only for
    // an https address the browser did not open.
    if (address.startsWith ("https://") && ! vexmora::platform::openInWebBrowser (address))
        appendActivity ("\nThe browser could not be opened for " + address + ".");
}
} // namespace vexmora::shell
