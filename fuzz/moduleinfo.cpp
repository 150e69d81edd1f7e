// A plug-in bundle's Contents/Resources/moduleinfo.json, as discovery reads it from disk.

#include "fuzz-target.h"
#include "discovery/module-identity.h"
#include "scratch-file.h"

// Puts the bytes where a bundle keeps this file, then passes the reader the bundle folder. An
// identity that comes out is also turned into JSON, with the result unused.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    vexmora::fuzz::writeScratchFile ("Module.vst3/Contents/Resources/moduleinfo.json", data, size);
    if (const auto identity = vexmora::discovery::plugins::readModuleInfoJson (vexmora::fuzz::scratchFolder().getChildFile ("Module.vst3")))
        vexmora::discovery::plugins::identityToJson (*identity);
    return 0;
}
