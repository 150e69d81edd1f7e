#include "shell/activity-log.h"

namespace vexmora::shell
{
juce::String capActivityText (const juce::String& text, int limit, int kept)
{
    const auto length = text.length();
    if (length <= limit || kept <= 0)
        return length <= limit ? text : juce::String();

    // One character more than is kept shows whether the cut falls at the start of a line.
    const auto withPrevious = text.substring (length - kept - 1);
    auto tail = withPrevious.substring (1);
    if (withPrevious[0] == '\n')
        return tail;
    const auto lineEnd = tail.indexOfChar ('\n');
    return lineEnd < 0 ? juce::String() : tail.substring (lineEnd + 1);
}

records::ActivityEntry capActivityEntry (records::ActivityEntry entry, int limit, int kept)
{
    // The cut keeps a tail of the text, so the same count comes off the front of the parts.
    if (entry.length() > limit)
        entry.dropFront (entry.length() - capActivityText (entry.text(), limit, kept).length());
    return entry;
}

void ActivityLog::append (const juce::String& entry, juce::Time when)
{
    append (records::ActivityEntry::plain (entry), when);
}

void ActivityLog::append (const records::ActivityEntry& entry, juce::Time when)
{
    const auto entryText = entry.text();
    const juce::ScopedLock sl (lock);
    const auto length = entryText.length();
    log << entry;
    unwritten.push_back ({ when, length > limitChars ? entryText.getLastCharacters (limitChars) : entryText });
    unwrittenChars += juce::jmin (length, limitChars);
    while (unwrittenChars > limitChars && unwritten.size() > 1)
    {
        unwrittenChars -= unwritten.front().text.length();
        unwritten.pop_front();
    }
    applyCap();
}

void ActivityLog::replace (const juce::String& newText)
{
    const juce::ScopedLock sl (lock);
    log = records::ActivityEntry::plain (newText);
    applyCap();
}

void ActivityLog::applyCap()
{
    if (log.length() > limitChars)
        log = capActivityEntry (std::move (log));
}

std::vector<ActivityLog::Entry> ActivityLog::takeUnwritten()
{
    const juce::ScopedLock sl (lock);
    std::vector<Entry> taken (std::make_move_iterator (unwritten.begin()), std::make_move_iterator (unwritten.end()));
    unwritten.clear();
    unwrittenChars = 0;
    return taken;
}

juce::String ActivityLog::copy() const
{
    const juce::ScopedLock sl (lock);
    return log.text();
}

records::ActivityEntry ActivityLog::copyEntry() const
{
    const juce::ScopedLock sl (lock);
    return log;
}

int ActivityLog::length() const
{
    const juce::ScopedLock sl (lock);
    return log.length();
}

DiagnosticsPublisher::DiagnosticsPublisher (std::function<void()> publishFunction, std::shared_ptr<std::atomic<bool>> alive,
                                            std::function<bool()> shuttingDownFunction, PostFunction postFunction)
    : publish (std::move (publishFunction)),
      aliveToken (std::move (alive)),
      shuttingDown (std::move (shuttingDownFunction)),
      post (std::move (postFunction))
{
    if (! post)
        post = [] (std::function<void()> call) { juce::MessageManager::callAsync (std::move (call)); };
}

DiagnosticsPublisher::~DiagnosticsPublisher()
{
    living->store (false);
}

void DiagnosticsPublisher::publishSoon()
{
    if (pending.exchange (true))
        return; // the call already posted reads the log after this append

    post ([this, alive = aliveToken, self = living] {
        if (! self->load())
            return; // this publisher, and with it the flag and the publish, is gone
        if (alive == nullptr || ! alive->load())
            return; // the owner is going away: the flag stays set so nothing further is posted
        pending.store (false);
        if (shuttingDown && shuttingDown())
            return;
        publish();
    });
}
} // namespace vexmora::shell
