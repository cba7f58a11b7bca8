/*
 * Turns the exception being caught into readable text and logs it as a warning.
 */
#include "core/async/handled_failure.h"

#include "core/base/error.h"

#include <exception>

namespace tt {

Q_LOGGING_CATEGORY(servicesLog, "com.orlin.app.services")

QString describeHandledFailure()
{
    try {
        // Rethrows the exception in flight so the handlers can sort it by type; with none in
        // flight, this ends in std::terminate.
        throw;
    } catch (const Error& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

void logHandledFailure(const QLoggingCategory& category, const char* doing)
{
    qCWarning(category).noquote() << "Could not" << doing << "and carried on:" << describeHandledFailure();
}

} // namespace tt
