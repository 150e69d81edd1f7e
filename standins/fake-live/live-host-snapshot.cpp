/*
 * Writes what a LiveHost reports to a JSON file and collects menu commands left in a mailbox file
 * beside it. writeLiveHostSnapshot queries the host call by call for windows, menus and processes,
 * then puts the finished text under the snapshot's name. takePostedMenuCommands works in the other
 * direction, turning mailbox lines into window and command pairs for its caller. The mailbox name
 * comes from the snapshot path, so both need the same path.
 */
#include "standins/fake-live/live-host-snapshot.h"

#include <atomic>
#include <set>

namespace vexmora::standins
{
namespace
{
juce::var menuItems (const std::vector<platform::LiveHost::MenuItem>& items)
{
    juce::Array<juce::var> list;
    for (const auto& item : items)
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("text", juce::String::fromUTF8 (item.text.c_str()));
        o->setProperty ("id", (juce::int64) item.commandId);
        o->setProperty ("greyed", item.greyed);
        o->setProperty ("disabled", item.disabled);
        list.add (juce::var (o.get()));
    }
    return list;
}

juce::File mailboxOf (const juce::File& snapshot)
{
    // For live.json this is live.json.posted in the same folder.
    return snapshot.getSiblingFile (snapshot.getFileName() + ".posted");
}
} // namespace

bool writeLiveHostSnapshot (platform::LiveHost& host, const juce::File& snapshot, int submenuReads, juce::String& error,
                            const std::function<void (int read)>& beforeRead)
{
    // Shared by all calls in the process, so two snapshots in the same millisecond still get
    // different revisions.
    static std::atomic<juce::int64> revisions { 0 };
    juce::Array<juce::var> windows, processes;
    std::set<int> seenPids;
    for (const auto& w : host.topLevelWindows())
    {
        juce::DynamicObject::Ptr o (new juce::DynamicObject());
        o->setProperty ("window", (juce::int64) w.window);
        o->setProperty ("pid", w.pid);
        o->setProperty ("visible", w.visible);
        o->setProperty ("menuBar", w.hasMenuBar);
        if (w.hasMenuBar)
        {
            juce::Array<juce::var> menus;
            const auto titles = host.menuBarItems (w.window);
            for (int position = 0; position < (int) titles.size(); ++position)
            {
                juce::DynamicObject::Ptr menu (new juce::DynamicObject());
                menu->setProperty ("title", juce::String::fromUTF8 (titles[(size_t) position].c_str()));
                juce::Array<juce::var> reads;
                // A count of zero or less still reads once. Each pass asks the host afresh, so
                // lists can differ when its menu changes in between.
                for (int k = 0; k < juce::jmax (1, submenuReads); ++k)
                {
                    if (beforeRead)
                        beforeRead (k);
                    if (const auto items = host.submenuItems (w.window, position))
                        reads.add (menuItems (*items));
                }
                // Leaving the property out keeps a menu the host could not read apart from one
                // that was read and had no items.
                if (! reads.isEmpty())
                    menu->setProperty ("reads", reads);
                menus.add (juce::var (menu.get()));
            }
            o->setProperty ("menus", menus);
        }
        windows.add (juce::var (o.get()));
        // The insert succeeds only for a new pid, so two windows of pid 4242 give one process
        // entry.
        if (w.pid > 0 && seenPids.insert (w.pid).second)
        {
            juce::DynamicObject::Ptr p (new juce::DynamicObject());
            p->setProperty ("pid", w.pid);
            p->setProperty ("image", juce::String::fromUTF8 (host.processImagePath (w.pid).c_str()));
            // Kept as text because a value like 134100000000000000 exceeds 2^53, and a reader
            // using doubles would lose its last digits.
            if (const auto ticks = host.processCreationTicks (w.pid))
                p->setProperty ("creationTicks", juce::String (std::to_string (*ticks)));
            processes.add (juce::var (p.get()));
        }
    }
    juce::DynamicObject::Ptr root (new juce::DynamicObject());
    root->setProperty ("revision", juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (++revisions));
    root->setProperty ("foreground", host.foregroundProcess());
    root->setProperty ("processes", processes);
    root->setProperty ("windows", windows);

    snapshot.getParentDirectory().createDirectory();
    // The text is completed under this side name and then moved, so half-written JSON does not
    // appear under the snapshot's own name.
    const auto temporary = snapshot.getSiblingFile (snapshot.getFileName() + ".writing");
    if (! temporary.replaceWithText (juce::JSON::toString (juce::var (root.get()), true)) || ! temporary.moveFileTo (snapshot))
    {
        error = "could not write the Live host snapshot " + snapshot.getFullPathName();
        return false;
    }
    return true;
}

std::vector<std::pair<std::uintptr_t, unsigned>> takePostedMenuCommands (const juce::File& snapshot)
{
    std::vector<std::pair<std::uintptr_t, unsigned>> posted;
    const auto mailbox = mailboxOf (snapshot);
    if (! mailbox.existsAsFile())
        return posted;
    // Moved aside first: a post that arrives meanwhile starts a new mailbox and is kept.
    const auto taken = mailbox.getSiblingFile (mailbox.getFileName() + ".taken");
    // If the move fails, the posts stay in the mailbox for a later call.
    if (! mailbox.moveFileTo (taken))
        return posted;
    for (const auto& line : juce::StringArray::fromLines (taken.loadFileAsString()))
    {
        const auto command = juce::JSON::parse (line);
        // Lines are parsed one by one, so a blank or malformed line is skipped without losing the
        // others.
        if (command.isObject())
            posted.emplace_back ((std::uintptr_t) (juce::int64) command["window"], (unsigned) (juce::int64) command["commandId"]);
    }
    taken.deleteFile();
    return posted;
}
} // namespace vexmora::standins
