#pragma once

#include <string>
#include <vector>

namespace vexmora::standins
{
enum class StandinKind
{
    alignment, // aligns Dubs to a Guide; keeps roles, optionally as session data
    editor,    // edits one clip with a gain, analyses its source
};

// Who this copy of the module is. Every field is what the host sees of it.
struct StandinIdentity
{
    std::string moduleName; // the module file name without ".so"
    StandinKind kind = StandinKind::alignment;
    bool sessionData = false; // keeps its roles as session data in the document archive
    std::string name;         // audio module class name
    std::string vendor;
    std::string version;
    std::string araClassName;  // the ARA main factory class
    std::string araPlugInName; // what the ARA factory reports
    std::string araVersion;
    std::string factoryId;
    std::string documentArchiveId;
    bool analyses = false;        // lists an analysable content type
    unsigned char classIdTag = 0; // makes the class ids of each identity differ
};

const std::vector<StandinIdentity>& allIdentities();

// The identity whose module name equals the name of the module file this code was loaded
// from; null for any other file name (the module then offers no factory).
const StandinIdentity* currentIdentity();
} // namespace vexmora::standins
