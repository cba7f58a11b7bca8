/*
 * Works out the base folder afresh on each call, without creating it or checking it exists.
 */
#include "core/persistence/store_locations.h"

#include <QDir>
#include <QStandardPaths>

namespace tt {

QString applicationSupportFolder()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return location.isEmpty() ? QDir::tempPath() : location;
}

} // namespace tt
