/*
 * Registers both record types with Qt so queued signals carry them.
 */
#include "records/records.h"

void registerRecordTypes()
{
    qRegisterMetaType<NetworkInformation>("NetworkInformation");
    qRegisterMetaType<StatusbarMessage>("StatusbarMessage");
}
