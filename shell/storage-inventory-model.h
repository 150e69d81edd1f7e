#pragma once

#include "storage/storage-inventory.h"
#include "ui/models/view-models.h"

namespace vexmora::shell
{
// The "Audio files" section of the Troubleshooting page from one inventory scan. Pure: any thread.
// rootIsFolder false gives the unavailable model; editChanges are the lines of the unfinished
// EDIT records; unrecordedEditResult is the EDIT workflow's mark that a result of this run
// could not be recorded (shown only when there are no records).
vexmora::ui::StorageModel makeStorageModel (bool rootIsFolder, const storage::StorageInventoryScan& scan, const juce::StringArray& editChanges,
                                            bool unrecordedEditResult);
} // namespace vexmora::shell
