#include "standin-identity.h"

#include <dlfcn.h>

namespace vexmora::standins
{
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
std::string ownModuleName()
{
    Dl_info info {};
    if (dladdr (reinterpret_cast<void*> (&ownModuleName), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path (info.dli_fname);
    const auto slash = path.find_last_of ('/');
    auto file = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = file.rfind (".so");
    return dot == std::string::npos ? file : file.substr (0, dot);
}
} // namespace

const StandinIdentity* currentIdentity()
{
    static const StandinIdentity* identity = [] () -> const StandinIdentity* {
        const auto name = ownModuleName();
        for (auto& candidate : allIdentities())
            if (candidate.moduleName == name)
                return &candidate;
        return nullptr;
    }();
    return identity;
}
} // namespace vexmora::standins
