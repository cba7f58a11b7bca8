/*
 * Activates another application by handing its process identifier to the platform layer's X11
 * window activation.
 */
#include "app/capture/x11_application_activator.h"

#include "platform/linux/x11_window_activation.h"

namespace tt {

bool X11ApplicationActivator::activateApplication(qint32 processIdentifier)
{
    return platform::activateX11WindowOfProcess(processIdentifier);
}

} // namespace tt
