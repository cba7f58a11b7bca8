/*
 * Turns caught errors into status-line text and changes the model's busy sets. safeStatusText
 * picks the wording by exception type and asks storageProblemText about file-system errors;
 * setStatusFor publishes the result and remembers whether it told of a storage problem, which
 * clearStatusUnlessStorageProblem consults later. Busy sets are replaced through publish, so views
 * hear of them as of other values.
 */
#include "app/model/model_state.h"

#include "core/models/commercial_error.h"
#include "core/models/orlin_error.h"
#include "core/persistence/file_manager.h"
#include "core/sync/record_limits.h"
#include "app/model/model_log.h"

#include <cerrno>
#include <exception>

namespace tt {

ModelPublisher::ModelPublisher(ModelState initial, Notification willChange, Notification changed,
                               AspectNotification aspectsChanged)
    : state_(std::move(initial)), willChange_(std::move(willChange)), changed_(std::move(changed)),
      aspectsChanged_(std::move(aspectsChanged))
{
}

namespace {

bool errorTellsOfStorage(const std::exception_ptr& error)
{
    // An exception_ptr reveals its type only when rethrown, so the pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const FileSystemError& files) {
        return storageProblemText(files).has_value();
    } catch (...) {
        // Any other failure is told as it is and cleared like any other.
        return false;
    }
}

} // namespace

void ModelPublisher::setStatusFor(const std::exception_ptr& error)
{
    setStatus(safeStatusText(error));
    // Set after setStatus, which resets the flag to false; in the other order the mark would be
    // lost and clearStatusUnlessStorageProblem would wipe a disk-full message.
    statusIsStorageProblem_ = errorTellsOfStorage(error);
}

void ModelPublisher::insertBusy(BusySet set, const QString& key)
{
    // Works on a copy because publish calls willChange_ before the stored set may differ;
    // inserting a key already present is still announced.
    auto copy = state_.*set;
    copy.insert(key);
    publish(set, std::move(copy));
}

void ModelPublisher::removeBusy(BusySet set, const QString& key)
{
    auto copy = state_.*set;
    copy.erase(key);
    publish(set, std::move(copy));
}

const QString& defaultSafeStatusText()
{
    static const QString text =
        QStringLiteral("TackTrove could not complete that action. Your saved captures were not removed.");
    return text;
}

std::optional<QString> storageProblemText(const FileSystemError& error)
{
    const qsizetype slash = error.path().lastIndexOf(QLatin1Char('/'));
    // Cuts only at a slash past index 0: /data/a.json gives /data, while /a.json or a name without
    // a slash stays whole.
    const QString folder = slash > 0 ? error.path().left(slash) : error.path();
    switch (error.code()) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("Your disk is full. TackTrove cannot save changes in %1 until some space is freed; "
                              "your records were not removed.")
            .arg(folder);
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("TackTrove cannot write to your records folder %1. Your records were not removed.")
            .arg(folder);
    default:
        return std::nullopt;
    }
}

QString safeStatusText(const std::exception_ptr& error)
{
    // Handlers are tried in order, so std::exception must stay below the specific types, or it
    // would take any derived from it.
    try {
        std::rethrow_exception(error);
    } catch (const CommercialError& commercial) {
        return commercial.errorDescription();
    } catch (const OrlinError& orlin) {
        return orlin.errorDescription();
    } catch (const record_limits::BackendRefusal& refused) {
        return refused.errorDescription();
    } catch (const FileSystemError& files) {
        if (std::optional<QString> text = storageProblemText(files)) {
            return *text;
        }
        qCWarning(modelLog, "An action failed: %s", qUtf8Printable(files.errorDescription()));
        return defaultSafeStatusText();
    } catch (const std::exception& other) {
        // Not one of ours: the user reads the general text, the log keeps
        // what it was, so that the failure can be traced.
        qCWarning(modelLog, "An action failed: %s", other.what());
        return defaultSafeStatusText();
    } catch (...) {
        qCWarning(modelLog, "An action failed with an unknown error");
        return defaultSafeStatusText();
    }
}

QString captureTypeTitle(CaptureType type)
{
    QString raw = rawValue(type);
    // An empty string has no first character to index.
    if (!raw.isEmpty())
        raw[0] = raw[0].toUpper();
    return raw;
}

} // namespace tt
