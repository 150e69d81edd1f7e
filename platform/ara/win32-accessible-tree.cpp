/*
 * Finds buttons or combo boxes below a native window through UI Automation, then reads them or
 * acts on one. Each search or action starts COM, creates its own automation object, searches again
 * and releases everything before it returns, so the tree keeps only the window handle. An index
 * given to invoke or focusAndStepRight is therefore a position in a new search, and it means the
 * same element as in findAll only while the window's controls have not changed in between.
 */
#include "platform/ara/accessible-tree.h"

#include "platform/win32-windows.h"

#include <oleauto.h>
#include <objbase.h>

#include <cwchar>

// MinGW-w64 ships no UI Automation client header: the few interfaces used here are declared
// from their documented method order. Methods this file never calls keep their vtable slots
// as placeholders.
namespace vexmora::platform::ara
{
namespace
{
// The interface tables keep their slots side by side; the formatter would split them.
// clang-format off
#define VEXMORA_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused##n() = 0;

// No condition method is called here; the pointer is only handed to FindAll and released, so the
// IUnknown base is enough.
struct IUiaCondition : IUnknown
{
};

struct IUiaElementArray;

// COM calls go by position in the vtable, so the order and count of these lines are the contract.
// Counting starts at 0 after IUnknown's own methods and the placeholder numbers follow it:
// SetFocus is 0, FindAll 3, GetCurrentPattern 13, get_CurrentName 20. Dropping or moving one line
// would make every later call land on a different method.
struct IUiaElement : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    VEXMORA_SLOT (1) // GetRuntimeId
    VEXMORA_SLOT (2) // FindFirst
    virtual HRESULT STDMETHODCALLTYPE FindAll (int scope, IUiaCondition* condition, IUiaElementArray** found) = 0;
    VEXMORA_SLOT (4) VEXMORA_SLOT (5) VEXMORA_SLOT (6) VEXMORA_SLOT (7) VEXMORA_SLOT (8) VEXMORA_SLOT (9)
    VEXMORA_SLOT (10) VEXMORA_SLOT (11) VEXMORA_SLOT (12) // ...BuildCache, property values, GetCurrentPatternAs, GetCachedPatternAs
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern (int patternId, IUnknown** pattern) = 0;
    VEXMORA_SLOT (14) VEXMORA_SLOT (15) VEXMORA_SLOT (16) // GetCachedPattern, GetCachedParent, GetCachedChildren
    VEXMORA_SLOT (17) VEXMORA_SLOT (18) VEXMORA_SLOT (19) // CurrentProcessId, ControlType, LocalizedControlType
    virtual HRESULT STDMETHODCALLTYPE get_CurrentName (BSTR* name) = 0;
    VEXMORA_SLOT (21) VEXMORA_SLOT (22) VEXMORA_SLOT (23) VEXMORA_SLOT (24) // AcceleratorKey, AccessKey, HasKeyboardFocus, IsKeyboardFocusable
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled (BOOL* enabled) = 0;
    VEXMORA_SLOT (26) VEXMORA_SLOT (27) VEXMORA_SLOT (28) VEXMORA_SLOT (29) VEXMORA_SLOT (30) VEXMORA_SLOT (31)
    VEXMORA_SLOT (32) VEXMORA_SLOT (33) VEXMORA_SLOT (34) // AutomationId ... ItemType
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen (BOOL* offscreen) = 0;
    VEXMORA_SLOT (36) VEXMORA_SLOT (37) VEXMORA_SLOT (38) VEXMORA_SLOT (39) // Orientation, FrameworkId, IsRequiredForForm, ItemStatus
    virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle (RECT* bounds) = 0;
};

struct IUiaElementArray : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE get_Length (int* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement (int index, IUiaElement** element) = 0;
};

// The same slot counting applies: ElementFromHandle is 3 and CreatePropertyCondition is 20.
struct IUiaAutomation : IUnknown
{
    VEXMORA_SLOT (0) VEXMORA_SLOT (1) VEXMORA_SLOT (2) // CompareElements, CompareRuntimeIds, GetRootElement
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle (HWND window, IUiaElement** element) = 0;
    VEXMORA_SLOT (4) VEXMORA_SLOT (5) VEXMORA_SLOT (6) VEXMORA_SLOT (7) VEXMORA_SLOT (8) VEXMORA_SLOT (9)
    VEXMORA_SLOT (10) VEXMORA_SLOT (11) VEXMORA_SLOT (12) VEXMORA_SLOT (13) VEXMORA_SLOT (14) VEXMORA_SLOT (15)
    VEXMORA_SLOT (16) VEXMORA_SLOT (17) VEXMORA_SLOT (18) VEXMORA_SLOT (19) // ... CreateFalseCondition
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition (int propertyId, VARIANT value, IUiaCondition** condition) = 0;
};

struct IUiaInvokePattern : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

struct IUiaValuePattern : IUnknown
{
    VEXMORA_SLOT (0) // SetValue
    virtual HRESULT STDMETHODCALLTYPE get_CurrentValue (BSTR* value) = 0;
};
#undef VEXMORA_SLOT
// clang-format on

constexpr CLSID clsidCUIAutomation = { 0xff48dba4, 0x60ef, 0x4201, { 0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e } };
constexpr IID iidAutomation = { 0x30cbe57d, 0xd9d0, 0x452a, { 0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee } };
constexpr IID iidInvokePattern = { 0xfb377fbe, 0x8ea6, 0x46d5, { 0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59 } };
constexpr IID iidValuePattern = { 0xa94cd8b1, 0x0844, 0x4cd6, { 0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9 } };
constexpr int controlTypeProperty = 30003, buttonControlType = 50000, comboBoxControlType = 50003;
// The descendants scope leaves out the root element itself, so a search returns only what lies
// below the window.
constexpr int invokePattern = 10000, valuePattern = 10002, treeScopeDescendants = 4;

// Releases a COM pointer on every path.
template <typename T>
struct Ref
{
    T* p = nullptr;
    Ref() = default;
    // A copy would release the same reference twice.
    Ref (const Ref&) = delete;
    Ref& operator= (const Ref&) = delete;
    ~Ref()
    {
        if (p != nullptr)
            p->Release();
    }
    // For COM out parameters. Use it on an empty Ref only, since the callee overwrites the pointer
    // without releasing what was there.
    T** out() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Owns a string that a COM getter allocated. Freeing null is allowed, so a failed getter needs no
// special case, and the length comes from the BSTR itself rather than from a terminator.
struct Bstr
{
    BSTR text = nullptr;
    ~Bstr() { ::SysFreeString (text); }
    std::string utf8() const { return text != nullptr ? platform::win32::fromWide (text, ::SysStringLen (text)).toStdString() : std::string(); }
};

// COM on the calling thread for one call, balanced only when this call started it.
struct ComScope
{
    // S_FALSE, for a thread that already runs COM in this mode, also counts as success and must be
    // balanced. RPC_E_CHANGED_MODE means COM is running in the other mode: it can be used, but no
    // reference was taken, so the destructor must not give one back.
    HRESULT result = ::CoInitializeEx (nullptr, COINIT_APARTMENTTHREADED);
    ~ComScope()
    {
        if (SUCCEEDED (result))
            ::CoUninitialize();
    }
    bool usable() const { return SUCCEEDED (result) || result == RPC_E_CHANGED_MODE; }
};

class UiaTree final : public AccessibleTree
{
public:
    explicit UiaTree (HWND w) : window (w) {}

    // Needs no COM, and answers nothing once the window is gone.
    std::optional<ScreenRect> rootBounds() override
    {
        RECT r {};
        if (! ::IsWindow (window) || ! ::GetWindowRect (window, &r))
            return std::nullopt;
        return ScreenRect { r.left, r.top, r.right, r.bottom };
    }

    // No value means the search itself failed; an empty list means it ran and found no such
    // control.
    std::optional<std::vector<Element>> findAll (AccessibleKind kind) override
    {
        // Declared first so that it is destroyed last: the interface pointers below must be
        // released before COM is shut down on this thread.
        ComScope com;
        Ref<IUiaAutomation> automation;
        Ref<IUiaElementArray> found;
        if (! com.usable() || ! query (kind, automation, found))
            return std::nullopt;
        int length = 0;
        if (FAILED (found->get_Length (&length)))
            return std::nullopt;
        std::vector<Element> elements;
        for (int i = 0; i < length; ++i)
        {
            Ref<IUiaElement> e;
            Element element;
            if (SUCCEEDED (found->GetElement (i, e.out())) && e)
                read (*e.p, element);
            // An element that could not be fetched is still added with its default values, so that
            // position i in the list stays index i for the acting calls.
            elements.push_back (std::move (element));
        }
        return elements;
    }

    // Each step runs only if the one before succeeded, and the first failure gives false. The
    // pointers are tested besides the result codes because GetCurrentPattern can succeed with null
    // when the element does not support the pattern.
    bool invoke (AccessibleKind kind, int index) override
    {
        ComScope com;
        Ref<IUiaAutomation> automation;
        Ref<IUiaElementArray> found;
        Ref<IUiaElement> element;
        Ref<IUnknown> pattern;
        Ref<IUiaInvokePattern> invoker;
        return com.usable() && query (kind, automation, found) && SUCCEEDED (found->GetElement (index, element.out())) && element
               && SUCCEEDED (element->GetCurrentPattern (invokePattern, pattern.out())) && pattern
               && SUCCEEDED (pattern->QueryInterface (iidInvokePattern, reinterpret_cast<void**> (invoker.out()))) && invoker
               && SUCCEEDED (invoker->Invoke());
    }

    bool focusAndStepRight (AccessibleKind kind, int index) override
    {
        ComScope com;
        Ref<IUiaAutomation> automation;
        Ref<IUiaElementArray> found;
        Ref<IUiaElement> element;
        if (! com.usable() || ! query (kind, automation, found) || FAILED (found->GetElement (index, element.out())) || ! element
            || FAILED (element->SetFocus()))
            return false;
        // The key goes to whatever has the focus: only while the editor's window is in front.
        const auto foreground = ::GetForegroundWindow();
        // Comparing root owners rather than the windows themselves lets an editor that is embedded
        // in, or owned by, a host window count as in front when that host window is.
        if (foreground == nullptr || ::GetAncestor (foreground, GA_ROOTOWNER) != ::GetAncestor (window, GA_ROOTOWNER))
            return false;
        // Key down, 40 ms held, key up. The up is skipped if the down was not inserted. True means
        // both events entered the input stream, not that the combo box changed its item.
        return sendKey (0) && (::Sleep (40), sendKey (KEYEVENTF_KEYUP));
    }

private:
    // SendInput returns how many events it inserted, so anything but 1 is a failure.
    static bool sendKey (DWORD flags)
    {
        INPUT input {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = VK_RIGHT;
        input.ki.dwFlags = flags;
        return ::SendInput (1, &input, sizeof (input)) == 1;
    }

    // The shared first half of findAll, invoke and focusAndStepRight. The results go into the
    // caller's Refs and live as long as those do, while the root element and the condition are
    // released on return. A window that has been destroyed ends the chain before COM is asked for
    // anything.
    bool query (AccessibleKind kind, Ref<IUiaAutomation>& automation, Ref<IUiaElementArray>& found)
    {
        Ref<IUiaElement> root;
        Ref<IUiaCondition> condition;
        VARIANT type;
        ::VariantInit (&type);
        type.vt = VT_I4;
        // Any kind other than button searches for combo boxes. A VT_I4 variant owns no memory, so
        // it needs no clearing afterwards.
        type.lVal = kind == AccessibleKind::button ? buttonControlType : comboBoxControlType;
        return ::IsWindow (window)
               && SUCCEEDED (::CoCreateInstance (clsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, iidAutomation,
                                                 reinterpret_cast<void**> (automation.out())))
               && automation && SUCCEEDED (automation->ElementFromHandle (window, root.out())) && root
               && SUCCEEDED (automation->CreatePropertyCondition (controlTypeProperty, type, condition.out())) && condition
               && SUCCEEDED (root->FindAll (treeScopeDescendants, condition.p, found.out())) && found;
    }

    // Each property is read on its own: a getter that fails leaves that field at its default and
    // the rest are still filled in.
    static void read (IUiaElement& e, Element& element)
    {
        Bstr name;
        if (SUCCEEDED (e.get_CurrentName (&name.text)))
            element.name = name.utf8();
        RECT r {};
        // Screen coordinates given as edges, the same form as rootBounds.
        if (SUCCEEDED (e.get_CurrentBoundingRectangle (&r)))
            element.bounds = ScreenRect { r.left, r.top, r.right, r.bottom };
        BOOL flag = FALSE;
        if (SUCCEEDED (e.get_CurrentIsEnabled (&flag)))
            element.enabled = flag != FALSE;
        // The flag is shared with the enabled query, but it is stored only after a successful
        // call, so the earlier answer is not taken for this one.
        if (SUCCEEDED (e.get_CurrentIsOffscreen (&flag)))
            element.offscreen = flag != FALSE;
        Ref<IUnknown> pattern;
        Ref<IUiaValuePattern> value;
        Bstr text;
        // Elements without the value pattern, as buttons commonly are, simply keep the default
        // value.
        if (SUCCEEDED (e.GetCurrentPattern (valuePattern, pattern.out())) && pattern
            && SUCCEEDED (pattern->QueryInterface (iidValuePattern, reinterpret_cast<void**> (value.out()))) && value
            && SUCCEEDED (value->get_CurrentValue (&text.text)))
            element.value = text.utf8();
    }

    // Not owned, and it can be destroyed at any time, which is why rootBounds and query test it on
    // each call.
    HWND window;
};
} // namespace

// A null handle gives no tree. Other handles are not checked here; a dead one shows up as failures
// of the later calls.
std::unique_ptr<AccessibleTree> makeSystemAccessibleTree (void* nativeWindow)
{
    return nativeWindow != nullptr ? std::make_unique<UiaTree> (static_cast<HWND> (nativeWindow)) : nullptr;
}
} // namespace vexmora::platform::ara
