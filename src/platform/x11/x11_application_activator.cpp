/*
 * Hands the process identifier to activateX11WindowOfProcess and returns its answer unchanged.
 */
#include "platform/x11/x11_application_activator.h"

#include "platform/x11/x11_window_activation.h"

namespace tt {

bool X11ApplicationActivator::activateApplication(qint32 processIdentifier)
{
    return platform::activateX11WindowOfProcess(processIdentifier);
}

} // namespace tt
