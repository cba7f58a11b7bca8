#pragma once

#include <QtGlobal>

namespace tt {

// Brings another running application to the front.
class ApplicationActivating {
public:
    virtual ~ApplicationActivating() = default;

    // Activates the application with that process identifier when one is
    // running and has not terminated; false when there is none.
    virtual bool activateApplication(qint32 processIdentifier) = 0;

protected:
    ApplicationActivating() = default;
    ApplicationActivating(const ApplicationActivating&) = default;
    ApplicationActivating& operator=(const ApplicationActivating&) = default;
};

} // namespace tt
