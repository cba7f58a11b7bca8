#pragma once

#include "core/services/interfaces/date_providing.h"

namespace tt {

// The system clock, in UTC. Holds no state; copies may be shared freely.
class SystemDateProvider final : public DateProviding {
public:
    SystemDateProvider() = default;

    QDateTime now() const override;
};

} // namespace tt
