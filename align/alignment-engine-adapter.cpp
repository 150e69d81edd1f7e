/*
 * Answers two yes-or-no questions about an integration id by exact, case-sensitive comparison with
 * the known VocAlign ids; any other id, an unknown one included, gives false.
 */
#include "align/alignment-engine-adapter.h"

namespace vexmora::align
{
bool supportsMultipleDubs (const std::string& integrationId)
{
    return integrationId == vocAlign7IntegrationId || integrationId == vocAlignProIntegrationId
           || integrationId == vocAlignStandardIntegrationId;
}

bool isVocAlign7Id (const std::string& integrationId)
{
    return integrationId == vocAlign7IntegrationId;
}
} // namespace vexmora::align
