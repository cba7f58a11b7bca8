/*
 * Keeps the links between task records and Claude conversations: Cowork entries, Code session
 * identifiers and legacy sessions. Each of the three stores is read from the user defaults on
 * first use and then held in memory; changes go to that copy first and are then written back by
 * the matching write function. Most lookups first bring the record identifier to its canonical
 * UUID text, so the stores and the watcher tables agree on one key. A Cowork entry may exist
 * before its conversation is known, and gaining a link drops the fields that served the
 * submission. Removing a record also cancels the watchers kept under its key.
 */
#include "core/agents/claude_task_coordinator.h"

#include "core/services/interfaces/user_defaults.h"
#include "core/agents/ai_provider_service.h"
#include "core/agents/claude_code_session_index.h"
#include "core/agents/claude_desktop_code_session_index.h"
#include "core/text/uuid.h"

#include <QPointer>
#include <QVariantMap>

#include <stdexcept>

namespace tt {

namespace {

// A stored dictionary of dictionaries of strings; nothing when any value has
// another type (the whole store then reads as empty).
std::optional<QHash<QString, QHash<QString, QString>>> readNested(const QVariant& stored)
{
    // The exact type is tested because toMap() would turn a value of another type into an empty
    // map without a sign of failure. A store that was never written holds an invalid variant and
    // leaves here too.
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QHash<QString, QHash<QString, QString>> result;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        QHash<QString, QString> entry;
        const QVariantMap inner = it.value().toMap();
        for (auto jt = inner.begin(); jt != inner.end(); ++jt) {
            // Numbers and booleans are refused, not converted, which is why flags are kept as the
            // text "true".
            if (jt.value().typeId() != QMetaType::QString)
                return std::nullopt;
            entry.insert(jt.key(), jt.value().toString());
        }
        result.insert(it.key(), entry);
    }
    return result;
}

// The one-level counterpart of readNested, equally strict: a single value that is not a string
// rejects the whole map.
std::optional<QHash<QString, QString>> readFlat(const QVariant& stored)
{
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QHash<QString, QString> result;
    const QVariantMap map = stored.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        result.insert(it.key(), it.value().toString());
    }
    return result;
}

// The inverse of readNested: it produces exactly the map and string types which that function
// insists on, so what is written can be read again.
QVariantMap nestedToVariant(const QHash<QString, QHash<QString, QString>>& map)
{
    QVariantMap out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        QVariantMap inner;
        for (auto jt = it.value().begin(); jt != it.value().end(); ++jt)
            inner.insert(jt.key(), jt.value());
        out.insert(it.key(), inner);
    }
    return out;
}

const QString promptKey = QStringLiteral("prompt");
const QString pressedKey = QStringLiteral("pressed");
const QString urlKey = QStringLiteral("url");

} // namespace

ClaudeTaskCoordinator::ClaudeTaskCoordinator(std::shared_ptr<UserDefaults> defaults,
                                             ConversationChanged onConversationChanged, ProgressCallback onProgress,
                                             Environment environment, QObject* parent)
    : QObject(parent)
    , defaults_(std::move(defaults))
    , env_(std::move(environment))
    , onConversationChanged_(std::move(onConversationChanged))
    , onProgress_(std::move(onProgress))
{
    if (!env_.prompt)
        env_.prompt = [](const AITaskRequest& request, const QString& agent) { return confirmedPayload(request, agent); };
    if (env_.sessionsRoot.isEmpty())
        env_.sessionsRoot = ClaudeDesktopCodeSessionIndex::defaultSessionsRoot();
    if (env_.projectsRoot.isEmpty())
        env_.projectsRoot = ClaudeCodeSessionIndex::defaultProjectsRoot();
    // Every wait of the hand-off is on it: without one the first watcher
    // would crash long after the coordinator was made.
    if (!env_.clock)
        throw std::invalid_argument("The Claude hand-off was given no clock.");
}

std::optional<QString> ClaudeTaskCoordinator::recordKey(const QString& recordID)
{
    // Parsing and printing again gives every accepted spelling of a UUID the same key, so a
    // lower-case and an upper-case identifier reach one entry. Text that is no UUID, such as
    // "task-1", yields nothing here, while coworkKey hands it back unchanged.
    const auto id = parseUuid(recordID);
    if (!id)
        return std::nullopt;
    return uuidText(*id);
}

QString ClaudeTaskCoordinator::coworkKey(const QString& recordID)
{
    return recordKey(recordID).value_or(recordID);
}

QHash<QString, ClaudeTaskCoordinator::Entry>& ClaudeTaskCoordinator::coworkAssociations()
{
    // An absent or malformed store becomes an empty hash, which is cached like any other, so the
    // defaults are not asked again. Callers get a reference to the cache itself, and their changes
    // last beyond this run only after writeCowork.
    if (!cachedCoworkAssociations_)
        cachedCoworkAssociations_ = readNested(defaults_->value(QLatin1String(coworkStoreKey))).value_or(QHash<QString, Entry>{});
    return *cachedCoworkAssociations_;
}

QHash<QString, ClaudeTaskCoordinator::Entry>& ClaudeTaskCoordinator::legacyAssociations()
{
    if (!legacyAssociations_)
        legacyAssociations_ = readNested(defaults_->value(QLatin1String(legacyStoreKey))).value_or(QHash<QString, Entry>{});
    return *legacyAssociations_;
}

QHash<QString, QString>& ClaudeTaskCoordinator::desktopCodeAssociations()
{
    if (!desktopCodeAssociations_)
        desktopCodeAssociations_ = readFlat(defaults_->value(QLatin1String(desktopCodeStoreKey))).value_or(QHash<QString, QString>{});
    return *desktopCodeAssociations_;
}

void ClaudeTaskCoordinator::writeCowork()
{
    // Going through the accessor loads the store if nothing has read it yet, so a write cannot
    // replace saved entries with an unloaded, empty cache.
    defaults_->setValue(QLatin1String(coworkStoreKey), nestedToVariant(coworkAssociations()));
}

void ClaudeTaskCoordinator::writeLegacy()
{
    defaults_->setValue(QLatin1String(legacyStoreKey), nestedToVariant(legacyAssociations()));
}

void ClaudeTaskCoordinator::writeDesktopCode()
{
    QVariantMap out;
    const auto& map = desktopCodeAssociations();
    for (auto it = map.begin(); it != map.end(); ++it)
        out.insert(it.key(), it.value());
    defaults_->setValue(QLatin1String(desktopCodeStoreKey), out);
}

void ClaudeTaskCoordinator::conversationChanged()
{
    if (onConversationChanged_)
        onConversationChanged_();
}

std::optional<ClaudeCodeSessionReference> ClaudeTaskCoordinator::savedSession(const QString& recordID)
{
    // The identifier is used as given, without canonicalising; hasTerminalSession therefore passes
    // the canonical key. An entry lacking either field counts as no session.
    const auto it = legacyAssociations().constFind(recordID);
    if (it == legacyAssociations().constEnd())
        return std::nullopt;
    const auto session = it->constFind(QStringLiteral("sessionID"));
    const auto workspace = it->constFind(QStringLiteral("workspacePath"));
    if (session == it->constEnd() || workspace == it->constEnd())
        return std::nullopt;
    return ClaudeCodeSessionReference{*session, *workspace};
}

bool ClaudeTaskCoordinator::hasCoworkHandoff(const QString& recordID)
{
    // Asked for every task at a start; most users have handed none.
    const QHash<QString, Entry>& associations = coworkAssociations();
    // An entry without a link counts as well, so this can be true while coworkConversationURL
    // still returns nothing.
    return !associations.isEmpty() && associations.contains(coworkKey(recordID));
}

bool ClaudeTaskCoordinator::hasSavedSessionOrCoworkHandoff()
{
    return !legacyAssociations().isEmpty() || !coworkAssociations().isEmpty();
}

bool ClaudeTaskCoordinator::hasDesktopCodeHandoff(const QString& recordID)
{
    const auto key = recordKey(recordID);
    return key && desktopCodeAssociations().contains(*key);
}

bool ClaudeTaskCoordinator::hasTerminalSession(const QString& recordID)
{
    const auto key = recordKey(recordID);
    // Missing entries and fields read as empty strings, so an unknown record fails the comparison
    // with no separate check.
    return key && legacyAssociations().value(*key).value(QStringLiteral("linked")) == QLatin1String("true")
           && savedSession(*key).has_value();
}

std::optional<Url> ClaudeTaskCoordinator::coworkConversationURL(const QString& recordID)
{
    const auto it = coworkAssociations().constFind(coworkKey(recordID));
    if (it == coworkAssociations().constEnd())
        return std::nullopt;
    const auto url = it->constFind(urlKey);
    if (url == it->constEnd())
        return std::nullopt;
    // The stored text is checked again on the way out; text that is no conversation link gives
    // nothing.
    return desktopConversationURL(*url);
}

void ClaudeTaskCoordinator::saveCoworkHandoff(const QString& recordID, const std::optional<Url>& conversationURL)
{
    const auto key = recordKey(recordID);
    if (!key)
        return;
    // Starts from the existing entry, or an empty one, so a call without a link records the
    // hand-off and keeps a link found earlier.
    Entry entry = coworkAssociations().value(*key);
    if (conversationURL) {
        const auto normalised = desktopConversationURL(conversationURL->text());
        // A refused link leaves before the store is touched, so the earlier entry stays and no one
        // is notified.
        if (!normalised)
            return;
        entry.insert(urlKey, normalised->text());
    }
    // Tests the entry, not the argument, so a link saved earlier also clears these fields. For
    // example, {prompt, pressed: "true"} saved with a link becomes {url}; saved without one, it
    // stays as it was.
    if (entry.contains(urlKey)) {
        entry.remove(promptKey);
        entry.remove(pressedKey);
    }
    coworkAssociations().insert(*key, entry);
    writeCowork();
    conversationChanged();
}

void ClaudeTaskCoordinator::setDesktopCodeAssociation(const std::optional<QString>& sessionID, const QString& key)
{
    auto& map = desktopCodeAssociations();
    const auto current = map.constFind(key);
    // Removing an absent link or setting the same session again ends early, which spares a write
    // and a notification. The key must already be canonical, as it is not converted here.
    if (!sessionID && current == map.constEnd())
        return;
    if (sessionID && current != map.constEnd() && *current == *sessionID)
        return;
    if (sessionID)
        map.insert(key, *sessionID);
    else
        map.remove(key);
    writeDesktopCode();
    conversationChanged();
}

std::shared_ptr<ClaudeCoworkAttempt> ClaudeTaskCoordinator::submissionAttempt(const QString& key)
{
    const bool pressed = coworkAssociations().value(key).value(pressedKey) == QLatin1String("true");
    // The attempt is shared and can outlive the coordinator, so its callback holds a guarded
    // pointer that turns null when the coordinator is destroyed.
    QPointer<ClaudeTaskCoordinator> self(this);
    return std::make_shared<ClaudeCoworkAttempt>(pressed, [self, key] {
        if (!self)
            return;
        auto& map = self->coworkAssociations();
        const auto it = map.find(key);
        // The entry is looked up when the press happens, not when the attempt is made. If the
        // record was removed in between, nothing is written and the entry does not come back.
        if (it == map.end())
            return;
        it->insert(pressedKey, QStringLiteral("true"));
        self->writeCowork();
    });
}

void ClaudeTaskCoordinator::removeSavedSession(const QString& recordID)
{
    if (const auto key = recordKey(recordID)) {
        // Counts each removal of a record with a valid UUID, even when it had no Code link.
        ++desktopCodeDeletions_;
        desktopCodeHandoffDeadlines_.remove(*key);
        setDesktopCodeAssociation(std::nullopt, *key);
    }
    legacyAssociations().remove(recordID);
    // Sessions started in a terminal are kept under the canonical key.
    const QString key = coworkKey(recordID);
    legacyAssociations().remove(key);
    writeLegacy();
    coworkAssociations().remove(key);
    writeCowork();
    // Taking the flag out ends isWatchingCowork at once, while the watcher learns of it through
    // its own copy of the token. With no watcher, take() returns null. The Code watcher has one
    // flag for all records, so above only this record's deadline is dropped.
    if (const auto cancelled = observationTasks_.take(key))
        cancelled->store(true);
    if (const auto cancelled = terminalObservations_.take(key))
        cancelled->store(true);
}

std::optional<Url> ClaudeTaskCoordinator::desktopCodeConversationURL(const QString& recordID)
{
    // Asked for every task at a start; most users have linked none.
    if (desktopCodeAssociations().isEmpty())
        return std::nullopt;
    const auto key = recordKey(recordID);
    if (!key)
        return std::nullopt;
    const auto it = desktopCodeAssociations().constFind(*key);
    if (it == desktopCodeAssociations().constEnd())
        return std::nullopt;
    // Only the session identifier is stored; the link is built from it at each call.
    return ClaudeDesktopCodeSessionIndex::conversationURL(*it);
}

} // namespace tt
