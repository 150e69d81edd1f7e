#include "platform/instance-channel.h"

#include "platform/thread-check.h"
#include "platform/win32-windows.h"

#include <juce_events/juce_events.h>

namespace vexmora::platform
{
namespace
{
// A message-only window of this class, named after the instance: the later start finds it by
// both, and no broadcast or close request (taskkill sends those to top-level windows) reaches it.
constexpr const wchar_t* channelClass = L"VexmoraInstanceChannel";
// Marks our WM_COPYDATA among any other sender's.
constexpr ULONG_PTR laterStartTag = 0x56584D31; // "VXM1"

juce::String cut (const juce::String& text)
{
    return text.length() > instanceChannelMaxCharacters ? text.substring (0, instanceChannelMaxCharacters) : text;
}
} // namespace

struct InstanceChannel::Impl
{
    std::function<void (const juce::String&)> onLaterStart;
    HWND window = nullptr;
    // Taken by the posted calls: one that runs after the channel has gone does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    static LRESULT CALLBACK windowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_COPYDATA)
        {
            auto* impl = reinterpret_cast<Impl*> (::GetWindowLongPtrW (window, GWLP_USERDATA));
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*> (lParam);
            if (impl == nullptr || data == nullptr || data->dwData != laterStartTag || data->cbData % sizeof (wchar_t) != 0)
                return FALSE;
            const auto characters = juce::jmin ((size_t) instanceChannelMaxCharacters, (size_t) data->cbData / sizeof (wchar_t));
            auto commandLine = win32::fromWide (static_cast<const wchar_t*> (data->lpData), characters);
            // Answered at once; the program shows itself in its own time, not while the later
            // start waits in its send.
            juce::MessageManager::callAsync ([alive = std::weak_ptr<bool> (impl->alive), impl, commandLine] {
                if (! alive.expired() && impl->onLaterStart)
                    impl->onLaterStart (commandLine);
            });
            return TRUE;
        }
        return ::DefWindowProcW (window, message, wParam, lParam);
    }
};

InstanceChannel::InstanceChannel (const juce::String& instanceName, std::function<void (const juce::String&)> onLaterStart)
    : impl (std::make_unique<Impl>())
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    impl->onLaterStart = std::move (onLaterStart);
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = Impl::windowProc;
    windowClass.hInstance = ::GetModuleHandleW (nullptr);
    windowClass.lpszClassName = channelClass;
    ::RegisterClassW (&windowClass); // fails harmlessly when registered already
    const auto name = win32::wide (instanceName);
    impl->window = ::CreateWindowExW (0, channelClass, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (impl->window == nullptr)
        return;
    ::SetWindowLongPtrW (impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR> (impl.get()));
    // A program the installer started elevated still hears a start by the user's own rights.
    ::ChangeWindowMessageFilterEx (impl->window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
}

InstanceChannel::~InstanceChannel()
{
    VEXMORA_ASSERT_MESSAGE_THREAD();
    if (impl->window != nullptr)
    {
        ::SetWindowLongPtrW (impl->window, GWLP_USERDATA, 0);
        ::DestroyWindow (impl->window);
    }
}

bool InstanceChannel::isOpen() const
{
    return impl->window != nullptr;
}

bool tellRunningInstance (const juce::String& instanceName, const juce::String& commandLine, int limitMs)
{
    const auto name = win32::wide (instanceName);
    const HWND running = ::FindWindowExW (HWND_MESSAGE, nullptr, channelClass, name.c_str());
    if (running == nullptr)
        return false;
    DWORD processId = 0;
    ::GetWindowThreadProcessId (running, &processId);
    if (processId != 0)
        ::AllowSetForegroundWindow (processId);

    auto text = win32::wide (cut (commandLine));
    COPYDATASTRUCT data {};
    data.dwData = laterStartTag;
    data.cbData = (DWORD) (text.size() * sizeof (wchar_t));
    data.lpData = text.data();
    DWORD_PTR answer = 0;
    // A message the running instance has not taken when the wait ends is withdrawn, never
    // delivered. A message thread busy with a long job for more than 5 s counts as hung to Windows,
    // so the send does not give up on that, only at the limit.
    const auto sent = ::SendMessageTimeoutW (running, WM_COPYDATA, 0, reinterpret_cast<LPARAM> (&data), SMTO_BLOCK,
                                             (UINT) juce::jmax (1, limitMs), &answer);
    return sent != 0 && answer == TRUE;
}
} // namespace vexmora::platform
