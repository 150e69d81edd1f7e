/*
 * Reads /proc to list processes by program name and to check a single pid again later. The listing
 * is a snapshot, so a pid from it may have ended or been reused by the time it is used.
 */
#include "platform/live-process.h"

#include <algorithm>
#include <dirent.h>

namespace vexmora::platform
{
namespace
{
// With no separator both searches give -1 and the whole text is kept; "/usr/bin/wine" cuts at 8
// and leaves "wine".
juce::String fileNameOfCommand (const juce::String& command)
{
    // A Windows path under Wine uses backslashes; a native one uses slashes.
    auto cut = juce::jmax (command.lastIndexOfChar ('/'), command.lastIndexOfChar ('\\'));
    return command.substring (cut + 1);
}
} // namespace

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> result;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return result;

    while (auto* entry = ::readdir (proc))
    {
        const juce::String name (entry->d_name);
        if (! name.containsOnly ("0123456789"))
            continue;

        juce::FileInputStream in (juce::File ("/proc/" + name + "/cmdline"));
        if (! in.openedOk())
            continue;
        juce::MemoryBlock block;
        in.readIntoMemoryBlock (block, 4096);
        // Kernel threads and zombies have an empty command line and are left out.
        if (block.isEmpty())
            continue;
        // The first NUL-terminated argument is the program.
        auto* data = static_cast<const char*> (block.getData());
        auto length = (size_t) std::find (data, data + block.getSize(), '\0') - (size_t) data;
        result.push_back ({ name.getIntValue(), fileNameOfCommand (juce::String::fromUTF8 (data, (int) length)) });
    }
    ::closedir (proc);
    return result;
}

bool processStillRunning (int pid)
{
    if (pid <= 0)
        return false;
    // A zombie or a reused pid that is no longer Live both count as gone.
    auto status = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (status.isEmpty())
        return false;
    // The name in parentheses may itself hold spaces or a ")", so the state letter is looked for
    // after the last one: "12 (a) b) Z 1" gives "Z 1".
    auto afterName = status.fromLastOccurrenceOf (")", false, false).trimStart();
    if (afterName.startsWithChar ('Z') || afterName.startsWithChar ('X'))
        return false;
    auto cmd = juce::File ("/proc/" + juce::String (pid) + "/cmdline").loadFileAsString();
    return isLiveExecutableName (fileNameOfCommand (cmd.upToFirstOccurrenceOf (juce::String::charToString (0), false, false)));
}
} // namespace vexmora::platform
