#include "app/model/model_log.h"

#include "core/models/error.h"

#include <exception>

namespace tt {

Q_LOGGING_CATEGORY(modelLog, "com.orlin.app.model")

void logHandledFailure(const char* doing)
{
    QString text = QStringLiteral("an unknown failure");
    try {
        throw;
    } catch (const Error& error) {
        text = error.errorDescription();
    } catch (const std::exception& error) {
        text = QString::fromLocal8Bit(error.what());
    } catch (...) {
    }
    qCWarning(modelLog).noquote() << "Could not" << doing << "and carried on:" << text;
}

} // namespace tt
