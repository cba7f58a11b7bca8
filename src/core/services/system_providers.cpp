/*
 * Supplies the current UTC time and fresh random UUIDs straight from Qt's static functions.
 */
#include "core/services/system_date_provider.h"
#include "core/services/system_uuid_provider.h"

namespace tt {

QDateTime SystemDateProvider::now() const
{
    return QDateTime::currentDateTimeUtc();
}

QUuid SystemUUIDProvider::makeUUID()
{
    return QUuid::createUuid();
}

} // namespace tt
