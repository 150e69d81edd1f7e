#include "platform/web-browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace vexmora::platform
{
bool openInWebBrowser (const juce::String& address)
{
    posix_spawn_file_actions_t files;
    if (::posix_spawn_file_actions_init (&files) != 0)
        return false;
    for (int fd : { 0, 1, 2 })
        ::posix_spawn_file_actions_addopen (&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const std::string text = address.toStdString();
    char* const arguments[] = { const_cast<char*> ("xdg-open"), const_cast<char*> (text.c_str()), nullptr };
    pid_t pid = 0;
    const int failed = ::posix_spawnp (&pid, "xdg-open", &files, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy (&files);
    if (failed != 0)
        return false;
    // xdg-open hands the address on and ends; its end is collected here so it leaves no zombie.
    std::thread ([pid] { ::waitpid (pid, nullptr, 0); }).detach();
    return true;
}
} // namespace vexmora::platform
