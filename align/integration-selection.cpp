/*
 * Matches integration ids against the catalog and copies a qualified discovery record into the
 * selection that the adapter keeps and compares later records with.
 */
#include "align/integration-selection.h"

namespace vexmora::align
{
bool supportsMultipleDubs (const std::string& integrationId)
{
    // Exact, case-sensitive comparison, so the empty id of a default selection gives false.
    return integrationId == vocAlign7IntegrationId || integrationId == vocAlignProIntegrationId
           || integrationId == vocAlignStandardIntegrationId;
}

IntegrationSelection selectionOf (const discovery::DiscoveryRecord& record)
{
    IntegrationSelection selection;
    selection.product = record.product;
    selection.integrationId = record.integrationId;
    selection.version = record.qualifiedVersion.toStdString();
    selection.state = record.state;
    selection.compatibility = record.compatibility;
    return selection;
}

bool isVocAlign7Id (const std::string& integrationId)
{
    return integrationId == vocAlign7IntegrationId;
}
} // namespace vexmora::align
