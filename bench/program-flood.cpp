// The real program under a burst of device commands: 10,000 commands sent within about 2 s
// (pings from the device that owns the lease, then lines that are not JSON), and right after
// each burst the time to answer one ping and the time from SIGTERM to the program's end. The
// same two times on an idle program, measured in this run, stand beside them, and so does the
// time a bare JUCE program with one window takes from SIGTERM to its end (this program, run
// with --bare). The program runs as a child on ports and a single-instance lock of its own, with
// HOME in a temporary folder.
// Usage: vexmora_bench_program-flood [commands] [seconds]. Prints figures; asserts nothing.

#include "machine-load.h"
#include "platform/loopback-socket.h"
#include "platform/termination-signals.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace loopback = vexmora::platform::loopback;
constexpr const char* deviceId = "bench-device";

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

juce::File builtFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getSiblingFile ("bin").getChildFile (name);
}

std::string pingLine()
{
    return std::string ("{\"v\":1,\"id\":\"b\",\"cmd\":\"ping\",\"runtimeId\":\"vexmora.runtime\",\"launcherId\":\"vexmora.m4l.launcher\","
                        "\"lifecycleId\":\"")
           + deviceId + "\"}\n";
}

// One command on its own connection; true when a reply line came.
bool send (int port, const std::string& line)
{
    loopback::TcpConnection client;
    juce::String error;
    if (! client.connect (port, 10000, error) || ! client.writeAll (line.data(), line.size(), 10000))
        return false;
    std::string received;
    char buffer[4096];
    while (received.find ('\n') == std::string::npos && client.waitReadable (10000) == loopback::WaitResult::ready)
    {
        const int n = client.read (buffer, sizeof (buffer));
        if (n == 0 || n == -1)
            break;
        if (n > 0)
            received.append (buffer, (size_t) n);
    }
    return received.find ('\n') != std::string::npos;
}

struct Running
{
    pid_t pid = -1;
    juce::File log;
    juce::ChildProcess device;
};

bool waitForLog (const juce::File& log, const char* text, int limitMs)
{
    const double end = nowMs() + limitMs;
    while (! log.loadFileAsString().contains (text))
    {
        if (nowMs() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

bool start (Running& r, const juce::File& home, int portBase)
{
    r.log = home.getChildFile ("Music/Vexmora/diagnostics/vexmora.log");
    r.log.deleteFile();
    const auto program = builtFile ("Vexmora").getFullPathName().toStdString();
    r.pid = ::fork();
    if (r.pid == 0)
    {
        // The program's own lines would run into the table.
        const int quiet = ::open ("/dev/null", O_WRONLY);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        ::execl (program.c_str(), "Vexmora", (char*) nullptr);
        ::_exit (127);
    }
    if (! waitForLog (r.log, "Live bridge listening", 20000))
        return false;
    r.device.start (juce::StringArray { builtFile ("vexmora-device").getFullPathName(), "--command-port", juce::String (portBase),
                                        "--lease-port", juce::String (portBase + 3), "--lease-reply-port", "0", "--reply-port", "0",
                                        "--lifecycle-id", deviceId, "claim", "sleep", "120" },
                    0);
    return waitForLog (r.log, "owned by a Live device", 20000);
}

// Milliseconds from SIGTERM to the end; -1 when it had to be killed after 60 s.
double quit (Running& r)
{
    const double t = nowMs();
    ::kill (r.pid, SIGTERM);
    int status = 0;
    while (::waitpid (r.pid, &status, WNOHANG) == 0)
    {
        if (nowMs() - t > 60000)
        {
            ::kill (r.pid, SIGKILL);
            ::waitpid (r.pid, &status, 0);
            return -1;
        }
        juce::Thread::sleep (1);
    }
    const double elapsed = nowMs() - t;
    r.device.kill();
    return elapsed;
}

// Sends count lines from four threads, paced to take about the given time; the seconds taken.
double burst (int port, const std::string& line, int count, double seconds, std::atomic<int>& answered)
{
    const double t = nowMs();
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s)
        senders.emplace_back ([&, s] {
            const int mine = count / 4 + (s < count % 4 ? 1 : 0);
            for (int i = 0; i < mine; ++i)
            {
                const double due = t + seconds * 1000.0 * i / mine;
                while (nowMs() < due)
                    std::this_thread::yield();
                if (send (port, line))
                    ++answered;
            }
        });
    for (auto& sender : senders)
        sender.join();
    return (nowMs() - t) / 1000.0;
}

// The reference: a JUCE program with one window that quits on SIGTERM through its message
// loop, and says it is ready by creating the file named in VEXMORA_BENCH_READY.
class BareProgram : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "bare"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("bare", juce::Colours::black, juce::DocumentWindow::allButtons);
        window->setSize (200, 100);
        window->setVisible (true);
        vexmora::platform::watchTerminationRequests ([] { quit(); });
        juce::File (juce::SystemStats::getEnvironmentVariable ("VEXMORA_BENCH_READY", {})).create();
    }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

// Milliseconds from SIGTERM to the end of the bare program; -1 when it did not start.
double bareQuit (const juce::File& home)
{
    const auto ready = home.getChildFile ("bare-ready");
    ready.deleteFile();
    ::setenv ("VEXMORA_BENCH_READY", ready.getFullPathName().toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    Running r;
    r.pid = ::fork();
    if (r.pid == 0)
    {
        ::execl (self.c_str(), self.c_str(), "--bare", (char*) nullptr);
        ::_exit (127);
    }
    const double end = nowMs() + 20000;
    while (! ready.existsAsFile() && nowMs() < end)
        juce::Thread::sleep (5);
    if (! ready.existsAsFile())
    {
        quit (r);
        return -1;
    }
    juce::Thread::sleep (200);
    return quit (r);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--bare")
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new BareProgram(); };
        return juce::JUCEApplicationBase::main (argc, (const char**) argv);
    }
    const int count = argc > 1 ? std::max (1, std::atoi (argv[1])) : 10000;
    const double seconds = argc > 2 ? std::max (0.1, std::atof (argv[2])) : 2.0;

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vexmora-bench-home", "", false);
    home.createDirectory();
    const int portBase = loopback::findFreePortRun (5);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("XDG_CONFIG_HOME");
    ::unsetenv ("XDG_DATA_HOME");
    ::unsetenv ("XDG_MUSIC_DIR");
    ::setenv ("VEXMORA_PORT_BASE", juce::String (portBase).toRawUTF8(), 1);
    ::setenv ("VEXMORA_INSTANCE", ("bench-" + juce::String (::getpid())).toRawUTF8(), 1);

    struct Row
    {
        const char* name;
        std::string line;
        int commands;
    };
    const Row rows[] = {
        { "idle program (reference)", {}, 0 },
        { "after device pings", pingLine(), count },
        { "after lines that are not JSON", "{\"v\":1,\"cmd\":\n", count },
    };

    printMachineLoad();
    std::printf ("%-32s %9s %9s %9s %12s %12s\n", "", "commands", "sent in", "answered", "ping ms", "SIGTERM ms");
    const double bare = bareQuit (home);
    std::printf ("%-32s %9s %9s %9s %12s %12.1f\n", "bare JUCE program (reference)", "-", "-", "-", "-", bare);
    double worst = 0;
    for (const auto& row : rows)
    {
        Running r;
        if (! start (r, home, portBase))
        {
            std::printf ("%-32s the program did not start or the device could not claim it\n", row.name);
            if (r.pid > 0)
                quit (r);
            continue;
        }
        std::atomic<int> answered { 0 };
        const double took = row.commands > 0 ? burst (portBase, row.line, row.commands, seconds, answered) : 0.0;
        const double t = nowMs();
        const bool pinged = send (portBase, pingLine());
        const double pingMs = nowMs() - t;
        const double quitMs = quit (r);
        std::printf ("%-32s %9d %8.2fs %9d %12.1f %12.1f%s\n", row.name, row.commands, took, answered.load(), pinged ? pingMs : -1.0,
                     quitMs, pinged ? "" : "  (no ping reply)");
        worst = quitMs < 0 ? 1.0e9 : std::max (worst, quitMs);
    }
    std::printf ("goal: SIGTERM to exit under 100 ms, idle and after each flood: %s (slowest %.1f ms)\n",
                 worst < 100.0 ? "met" : "missed", worst);
    home.deleteRecursively();
    return 0;
}
