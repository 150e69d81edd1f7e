/*
 * Answers LiveHost calls from a JSON file and chooses which host the process uses. Each query
 * parses the file anew through read(), which also clears the submenu counters when the revision
 * text changes. Lookups that find nothing yield a void var, which the callers turn into empty,
 * zero or false results. Posted commands travel the other way, appended to a sibling file.
 * systemLiveHost settles on a snapshot, published-menu or native host at its first call, from
 * environment text captured during static initialisation.
 */
#include "platform/live-host.h"

#include "platform/bounded-file-read.h"

#include <juce_core/juce_core.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>

namespace vexmora::platform
{
namespace
{
// Reads the snapshot afresh on every call, so the pretend Live's latest state is what the
// adapter sees; the read counters of its submenus restart whenever the revision changes.
// Any thread: the counters and the mailbox appends are under one lock.
class SnapshotLiveHost final : public LiveHost
{
public:
    SnapshotLiveHost (const std::string& path, SnapshotJsonReader reader)
        : readJson (reader), file (juce::String::fromUTF8 (path.c_str())) {}

    std::vector<LiveHost::Window> topLevelWindows() override
    {
        std::vector<LiveHost::Window> windows;
        // Held in a local because list points into data the snapshot keeps alive; a temporary
        // would be gone before the loop ran.
        const auto snapshot = read();
        if (const auto* list = snapshot["windows"].getArray())
            for (const auto& w : *list)
                windows.push_back ({ (std::uintptr_t) (juce::int64) w["window"], (int) w["pid"], (bool) w["visible"], (bool) w["menuBar"] });
        return windows;
    }

    std::string processImagePath (int pid) override
    {
        return process (read(), pid)["image"].toString().toStdString();
    }

    std::optional<std::uint64_t> processCreationTicks (int pid) override
    {
        // Decimal digits only; a value beyond 64 bits is unreadable.
        const auto value = process (read(), pid)["creationTicks"].toString();
        // from_chars skips no blanks, so they are trimmed first: " 1330 " gives 1330.
        const auto text = value.trimCharactersAtStart (" \t\n\v\f\r").trimCharactersAtEnd (" \t\n\v\f\r").toStdString();
        std::uint64_t ticks = 0;
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), ticks);
        // Parsing must also reach the end of the text: "12x" stops at the x and gives nothing, as
        // do "-5" and an empty string.
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return ticks;
    }

    // A void var converts to 0, so an unreadable snapshot reads as no foreground process.
    int foregroundProcess() override { return (int) read()["foreground"]; }

    std::vector<std::string> menuBarItems (std::uintptr_t window) override
    {
        std::vector<std::string> titles;
        const auto snapshot = read();
        if (const auto* menus = windowOf (snapshot, window)["menus"].getArray())
            for (const auto& m : *menus)
                titles.push_back (m["title"].toString().toStdString());
        return titles;
    }

    bool refreshSubmenu (std::uintptr_t window, int) override
    {
        const auto w = windowOf (read(), window);
        // A window missing from the snapshot gives false, just like one marked hung.
        return w.isObject() && ! (bool) w["hung"];
    }

    std::optional<std::vector<LiveHost::MenuItem>> submenuItems (std::uintptr_t window, int position) override
    {
        const auto snapshot = read();
        const auto* reads = windowOf (snapshot, window)["menus"][position]["reads"].getArray();
        if (reads == nullptr || reads->isEmpty())
            return std::nullopt;
        int k = 0;
        {
            // Taken only after read() has returned, since read() locks the same non-recursive
            // mutex and would deadlock inside this block.
            std::lock_guard guard (lock);
            k = readCounts[{ window, position }]++;
        }
        std::vector<LiveHost::MenuItem> items;
        // The index is held at the last recorded read: with two reads, successive calls have k at
        // 0, 1, 2 and use entries 0, 1, 1.
        if (const auto* list = (*reads)[juce::jmin (k, reads->size() - 1)].getArray())
            for (const auto& i : *list)
                items.push_back ({ i["text"].toString().toStdString(), (unsigned) (juce::int64) i["id"], (bool) i["greyed"], (bool) i["disabled"] });
        return items;
    }

    bool postMenuCommand (std::uintptr_t window, unsigned commandId) override
    {
        // Only the window's presence is checked; one marked hung still accepts the command, as
        // posting waits for no answer.
        if (! windowOf (read(), window).isObject())
            return false;
        juce::DynamicObject::Ptr line (new juce::DynamicObject());
        line->setProperty ("window", (juce::int64) window);
        line->setProperty ("commandId", (juce::int64) commandId);
        std::lock_guard guard (lock);
        // Single-line JSON plus one newline keeps one command per line, and the lock stops lines
        // from two threads mixing.
        return mailbox().appendText (juce::JSON::toString (juce::var (line.get()), true) + "\n", false, false, "\n");
    }

private:
    juce::File mailbox() const { return file.getSiblingFile (file.getFileName() + ".posted"); }

    // A snapshot is a few kilobytes.
    static constexpr size_t maxSnapshotBytes = 1 << 20;

    juce::var read()
    {
        juce::String text;
        if (readRegularTextFile (file, maxSnapshotBytes, text) != FileReadOutcome::read)
            return {};
        auto snapshot = readJson (text);
        // Leaving before the revision check means a failed or non-object read keeps the counters
        // where they were.
        if (! snapshot.isObject())
            return {};
        std::lock_guard guard (lock);
        // A missing revision reads as empty text, equal to the initial lastRevision, so the
        // counters then run on without a restart.
        const auto revision = snapshot["revision"].toString();
        if (revision != lastRevision)
        {
            lastRevision = revision;
            readCounts.clear();
        }
        return snapshot;
    }

    static juce::var process (const juce::var& snapshot, int pid)
    {
        if (const auto* list = snapshot["processes"].getArray())
            for (const auto& p : *list)
                if ((int) p["pid"] == pid)
                    return p;
        return {};
    }

    // The first entry with a matching handle wins; the returned var shares the snapshot's object
    // rather than copying its contents.
    static juce::var windowOf (const juce::var& snapshot, std::uintptr_t window)
    {
        if (const auto* list = snapshot["windows"].getArray())
            for (const auto& w : *list)
                if ((std::uintptr_t) (juce::int64) w["window"] == window)
                    return w;
        return {};
    }

    SnapshotJsonReader readJson;
    juce::File file;
    // Guards lastRevision, readCounts and the mailbox appends; readJson and file are set only in
    // the constructor.
    std::mutex lock;
    juce::String lastRevision;
    // Keyed by window handle and menu position; a key not yet present starts at 0.
    std::map<std::pair<std::uintptr_t, int>, int> readCounts;
};
} // namespace

std::unique_ptr<LiveHost> makeSnapshotLiveHost (const std::string& snapshotPath, SnapshotJsonReader readJson)
{
    return std::make_unique<SnapshotLiveHost> (snapshotPath, readJson);
}

namespace
{
// Read once, as the program starts: a test names its pretend Live's snapshot, or the menus a
// pretend Live of its own process publishes; the product never sets either.
std::string environmentText (const char* name)
{
    const char* value = std::getenv (name);
    // A std::string cannot be built from null, so an unset variable counts the same as an empty
    // one.
    return std::string (value != nullptr ? value : "");
}
const std::string testSnapshot = environmentText ("VEXMORA_TEST_LIVE_HOST_FILE");
const std::string testMenus = environmentText ("VEXMORA_TEST_LIVE_MENU_FILE");
} // namespace

LiveHost& systemLiveHost (SnapshotJsonReader readJson)
{
    // Built once, so the first caller's readJson stays in use and later ones are ignored. The
    // snapshot wins when both variables are set.
    static const std::unique_ptr<LiveHost> host = ! testSnapshot.empty() ? makeSnapshotLiveHost (testSnapshot, readJson)
                                                  : ! testMenus.empty()  ? makeNativeLiveHostWithPublishedMenus (testMenus, readJson)
                                                                         : makeNativeLiveHost();
    return *host;
}
} // namespace vexmora::platform
