// The probe program's standard output, whatever a plug-in printed into it: the identity comes
// from the last marked line only.

#include "fuzz-target.h"
#include "discovery/module-identity.h"
#include "discovery/probe-runner.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string output (reinterpret_cast<const char*> (data), size);
    if (const auto identity = vexmora::discovery::plugins::parseProbeOutput (output))
        vexmora::discovery::plugins::identityToJson (*identity);
    return 0;
}
