#pragma once

#include <QUuid>

namespace tt {

// The source of new identifiers.
class UUIDProviding {
public:
    virtual ~UUIDProviding() = default;

    virtual QUuid makeUUID() = 0;

protected:
    UUIDProviding() = default;
    UUIDProviding(const UUIDProviding&) = default;
    UUIDProviding& operator=(const UUIDProviding&) = default;
};

} // namespace tt
