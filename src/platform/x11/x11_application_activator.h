#pragma once

#include "platform/application_activating.h"

namespace tt {

// Activates another application through the window manager of the X session.
class X11ApplicationActivator final : public ApplicationActivating {
public:
    bool activateApplication(qint32 processIdentifier) override;
};

} // namespace tt
