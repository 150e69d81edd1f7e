/*
 * Lets the same code appear as different plug-ins: it finds the name of the module file it was
 * loaded from and looks that name up in a fixed table. The lookup runs once, and its result, null
 * included, holds for as long as the module is loaded.
 */
#include "standin-identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vexmora::standins
{
// The table is built on first use and never changed, so pointers and references into it stay
// valid.
const std::vector<StandinIdentity>& allIdentities()
{
    static const std::vector<StandinIdentity> identities {
        { "VocAlign6Pro", StandinKind::alignment, false, "VocAlign 6 Pro VST", "Synchro Arts", "6.1.32",
          "VocAlign 6 Pro VSTAra", "VocALignPro", "2.0.0", "com.vexmora.standins.vocalign6pro",
          "com.vexmora.standins.vocalign6pro.session", false, 1 },
        { "VocAlign", StandinKind::alignment, true, "VocAlign", "Synchro Arts", "7.0.11",
          "VocAlign", "VocAlign", "7.0.4", "com.vexmora.standins.vocalign7",
          "com.vexmora.standins.vocalign7.session", false, 2 },
        { "StandinAraEditor", StandinKind::editor, false, "Stand-in ARA Editor", "Vexmora Stand-ins", "1.0.0",
          "Stand-in ARA Editor", "Stand-in ARA Editor", "1.0.0", "com.vexmora.standins.editor",
          "com.vexmora.standins.editor.document", true, 3 },
    };
    return identities;
}

namespace
{
// The file name of this module without its extension: each bundle copy is named after its identity.
std::string ownModuleName()
{
#if defined(_WIN32)
    HMODULE module = nullptr;
    char buffer[MAX_PATH] {};
    // An address inside this module selects it rather than the host's executable. The reference
    // count stays unchanged, so there is no handle to free.
    if (! GetModuleHandleExA (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR> (&ownModuleName), &module))
        return {};
    const auto length = GetModuleFileNameA (module, buffer, MAX_PATH);
    // A length equal to the buffer size means the path was cut off. The empty name returned then
    // matches no identity.
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::string path (buffer, length);
    const char* extension = ".vst3";
    const char* separators = "\\/";
#else
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&ownModuleName), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path (info.dli_fname);
    const char* extension = ".so";
    const char* separators = "/";
#endif
    const auto slash = path.find_last_of (separators);
    auto file = slash == std::string::npos ? path : path.substr (slash + 1);
    // Cuts at the last occurrence of the extension, so "StandinAraEditor.so" gives
    // "StandinAraEditor"; a name without it is kept whole.
    const auto dot = file.rfind (extension);
    return dot == std::string::npos ? file : file.substr (0, dot);
}
} // namespace

const StandinIdentity* currentIdentity()
{
    static const StandinIdentity* identity = []() -> const StandinIdentity* {
        const auto name = ownModuleName();
        for (auto& candidate : allIdentities())
            if (candidate.moduleName == name)
                return &candidate;
        return nullptr;
    }();
    return identity;
}
} // namespace vexmora::standins
