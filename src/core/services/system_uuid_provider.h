#pragma once

#include "core/services/interfaces/uuid_providing.h"

namespace tt {

// New random (version 4) identifiers. Holds no state.
class SystemUUIDProvider final : public UUIDProviding {
public:
    SystemUUIDProvider() = default;

    QUuid makeUUID() override;
};

} // namespace tt
