#include "records/records.h"

const QString oneWayText = QStringLiteral("one-way");
const QString twoWayText = QStringLiteral("two-way");

void registerRecordTypes()
{
    qRegisterMetaType<NetworkInformation>("NetworkInformation");
    qRegisterMetaType<StatusbarMessage>("StatusbarMessage");
}
