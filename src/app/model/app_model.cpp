/*
 * Assembles the application's parts around one shared state and offers them to callers as a single
 * object. The constructor restores saved settings into a ModelState, gives it to a ModelPublisher,
 * and then builds the parts in dependency order, handing later ones references to earlier ones.
 * Changes made here go through the publisher, whose callbacks turn them into Qt signals. Most
 * public methods pass their arguments to the part that does the work and return its result or
 * task; the rest publish a field, or work out a small answer from the state or a part.
 */
#include "app/model/app_model.h"

#include "app/hotkey/global_hot_key_manager.h"
#include "app/model/account_session.h"
#include "app/model/agent_api_control.h"
#include "app/model/agent_provider.h"
#include "app/model/capture_saving.h"
#include "app/model/cloud_sync.h"
#include "app/model/notion_library.h"
#include "app/model/record_edit_path.h"
#include "app/model/record_edits.h"

#include "core/models/commercial_error.h"
#include "core/persistence/task_attachment_store.h"
#include "core/services/interfaces/user_defaults.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace tt {

namespace {

const QString kPresentationModeKey = QStringLiteral("orlin.presentationMode");

// A missing value becomes an empty string, which matches neither name, so a first start and an
// unknown saved word both give medium. For example, "mini" gives mini, while "Mini" gives medium
// because the comparison is case-sensitive.
OrlinPresentationMode savedPresentationMode(const UserDefaults& defaults)
{
    const QVariant value = defaults.value(kPresentationModeKey);
    const QString text = value.isValid() ? value.toString() : QString();
    if (text == QLatin1String("mini"))
        return OrlinPresentationMode::mini;
    if (text == QLatin1String("maximum"))
        return OrlinPresentationMode::maximum;
    return OrlinPresentationMode::medium;
}

// Every part the model needs and cannot do without; the composition root
// fills them (the optional ones may stay empty).
AppModelEnvironment checked(AppModelEnvironment environment)
{
    // Each entry pairs whether a part was given with the name to report. What the list leaves out,
    // such as accessibility, may be empty and needs a null test wherever it is used; what it
    // contains can be used without one.
    const std::pair<bool, const char*> required[] = {
        {bool(environment.defaults), "defaults"},
        {bool(environment.dateProvider), "dateProvider"},
        {bool(environment.uuidProvider), "uuidProvider"},
        {bool(environment.makeAccountRepository), "makeAccountRepository"},
        {bool(environment.taskAttachmentStore), "taskAttachmentStore"},
        {bool(environment.agentAPICredentialStore), "agentAPICredentialStore"},
        {bool(environment.normalizeSource), "normalizeSource"},
        {bool(environment.openURL), "openURL"},
        {bool(environment.agentTerminal), "agentTerminal"},
        {bool(environment.writeClipboard), "writeClipboard"},
        {bool(environment.monotonicClock), "monotonicClock"},
        {bool(environment.agentProviders), "agentProviders"},
    };
    // The first gap in list order ends the check, so only one name is reported at a time. With
    // openURL missing, the text reads "The application model was given no openURL."
    for (const auto& [given, name] : required) {
        if (!given)
            throw std::invalid_argument(std::string("The application model was given no ") + name + ".");
    }
    return environment;
}

} // namespace

// The environment is checked in the initializer list, so a missing part throws before the body has
// built anything. The settings service is copied there, not moved, because the body still has to
// pass the same parameter on to the library.
AppModel::AppModel(std::shared_ptr<CaptureRepository> repository, std::shared_ptr<CaptureService> captureService,
                   std::shared_ptr<SettingsService> settingsService, std::shared_ptr<LibraryService> libraryService,
                   std::shared_ptr<DeliveryCoordinator> deliveryCoordinator,
                   std::shared_ptr<GlobalHotKeyManager> hotKeyManager,
                   std::shared_ptr<AuthenticationService> authenticationService,
                   std::shared_ptr<CloudRecordTransport> cloudTransport, AppModelEnvironment environment,
                   QObject* parent)
    : QObject(parent),
      hotKeyManager_(std::move(hotKeyManager)),
      settingsService_(settingsService),
      environment_(checked(std::move(environment)))
{
    // The parameter was moved from in the initializer list, so the body has to read the stored
    // member instead.
    const AppModelEnvironment& env = environment_;
    const UserDefaults& defaults = *env.defaults;
    // The saved settings are gathered in a plain local value before the publisher exists, so
    // restoring them emits no signals. The publisher then starts from the complete state.
    ModelState initial;
    initial.presentationMode = savedPresentationMode(defaults);
    initial.shortcut = hotKeyManager_ ? hotKeyManager_->savedShortcut() : GlobalShortcut::defaultShortcut();
    // Without an accessibility service the permission counts as not granted.
    initial.accessibilityGranted = env.accessibility && env.accessibility->isTrusted();
    CloudSync::restoreSettings(initial, defaults);
    // The registry has to be filled before the handoff settings are restored, because
    // restoreSettings is given it to work with. The same registry is later moved into
    // AgentHandoff.
    auto agentProviders = std::make_shared<AgentProviderRegistry>();
    env.agentProviders(*agentProviders);
    AgentHandoff::restoreSettings(initial, defaults, *agentProviders);
    AgentAPIControl::restoreSettings(initial, defaults);
    // The third callback receives a bit mask, and its tests are independent, so one change can
    // emit several signals. A mask with the records and settings bits, for example, emits
    // recordsChanged and then settingsChanged. A new aspect needs its own test here, or nobody
    // hears of it through a signal of its own.
    publisher_ = std::make_unique<ModelPublisher>(
        std::move(initial), [this] { emit willChange(); }, [this] { emit changed(); },
        [this](unsigned aspects) {
            if (aspects & unsigned(ModelAspect::records))
                emit recordsChanged();
            if (aspects & unsigned(ModelAspect::session))
                emit sessionChanged();
            if (aspects & unsigned(ModelAspect::syncStatus))
                emit syncStatusChanged();
            if (aspects & unsigned(ModelAspect::settings))
                emit settingsChanged();
            if (aspects & unsigned(ModelAspect::activity))
                emit activityChanged();
        });
    ModelPublisher& published = *publisher_;

    // CloudSync has to call the library and the handoff, yet both are built later and take a
    // reference to it. The lambdas break that circle by capturing this and reading library_ and
    // handoff_ only when called. Neither may run before the constructor has filled those pointers,
    // as it would go through a null pointer.
    CloudSync::Followers followers;
    followers.reconcileNotion = [this] { return library_->reconcileNotionProjection(); };
    followers.reconcileAgentProgress = [this](bool recover) { return handoff_->reconcileAgentProgress(recover); };
    // From here the order of construction matters: a part is passed as a dereferenced pointer, so
    // it must exist before the next one names it. The parts also share account_ and the publisher
    // by the same names, and so work on one account and one state.
    sync_ = std::make_unique<CloudSync>(published, account_, repository, env.defaults, env.accessibility,
                                        env.monotonicClock, std::move(followers));
    editPath_ = std::make_unique<RecordEditPath>(published, account_, *sync_, libraryService);
    // The handoff comes before the record edits, the library and the session, which take a
    // reference to it.
    handoff_ = std::make_unique<AgentHandoff>(
        published, account_, *sync_, *editPath_, libraryService, env.taskAttachmentStore,
        AgentHandoff::Environment{env.defaults, std::move(agentProviders), env.openURL, env.agentTerminal});
    edits_ = std::make_unique<RecordEdits>(published, account_, *sync_, *editPath_, *handoff_, libraryService,
                                           env.taskAttachmentStore, env.dateProvider, env.normalizeSource);
    library_ = std::make_unique<NotionLibrary>(published, account_, *sync_, *handoff_, captureService,
                                               std::move(settingsService), libraryService, env.libraryReloadDelay);
    // The last use of captureService may move it, since the library got its copy above.
    // deliveryCoordinator is still copied here because the session needs it as well.
    capture_ = std::make_unique<CaptureSaving>(published, account_, *sync_, *editPath_, *library_,
                                              std::move(captureService), deliveryCoordinator, env.taskAttachmentStore);
    agentAPI_ = std::make_unique<AgentAPIControl>(published, account_, *sync_, *capture_, env.agentAPICredentialStore,
                                                  env.defaults, env.writeClipboard, onAgentAPIConfigurationChanged);
    // The session is built last because it reaches into sync, library, handoff, agent API and the
    // delivery queue owned by capture_. With no part left to build, the remaining services can be
    // moved into it.
    session_ = std::make_unique<AccountSession>(
        published, account_, *sync_, *library_, *handoff_, *agentAPI_, capture_->deliveryQueue(),
        AccountSession::Services{std::move(authenticationService), std::move(deliveryCoordinator),
                                 std::move(repository), std::move(cloudTransport), env.makeAccountRepository,
                                 env.dateProvider, env.uuidProvider, env.accountServiceStatus, env.accountLinkLog},
        onAuthenticationCompleted);
    session_->setGoogleSignInTimeout(env.googleSignInTimeout);
}

// Members go in reverse order: the parts, last built first, while the
// publisher they report to is still there.
AppModel::~AppModel() = default;

// ---------------------------------------------------------------- settings and small actions

void AppModel::setShortcut(GlobalShortcut shortcut) { publisher_->publish(&ModelState::shortcut, std::move(shortcut)); }

void AppModel::setShortcutBinding(QString description)
{
    publisher_->publish(&ModelState::shortcutBinding, std::move(description));
}

// This only records what is shown as granted. It asks the desktop for nothing;
// requestAccessibilityPermission does that.
void AppModel::setAccessibilityGranted(bool granted) { publisher_->publish(&ModelState::accessibilityGranted, granted); }

void AppModel::setStatusMessage(std::optional<QString> message) { publisher_->setStatus(std::move(message)); }

void AppModel::setHasToken(bool hasToken) { publisher_->publish(&ModelState::hasToken, hasToken); }

bool AppModel::isAccessibilityTrusted() const { return sync_->isAccessibilityTrusted(); }

void AppModel::setAuthenticationState(AuthenticationState state)
{
    publisher_->publish(&ModelState::authenticationState, std::move(state));
}

void AppModel::setAuthenticationMessage(std::optional<QString> message)
{
    publisher_->publish(&ModelState::authenticationMessage, std::move(message));
}

void AppModel::setShowsLegacyImport(bool shows) { publisher_->publish(&ModelState::showsLegacyImport, shows); }

// The flag and the error are published one after the other, the flag first. Passing no error
// clears an earlier one.
void AppModel::setAgentAPIState(bool running, std::optional<QString> error)
{
    publisher_->publish(&ModelState::agentAPIIsRunning, running);
    publisher_->publish(&ModelState::agentAPIError, std::move(error));
}

// Asks the manager for the shortcut in force, which can differ from the wanted one in
// state().shortcut. Without a manager there is none.
std::optional<GlobalShortcut> AppModel::activeShortcut() const
{
    return hotKeyManager_ ? hotKeyManager_->activeShortcut() : std::nullopt;
}

void AppModel::applyShortcut()
{
    // The outcome starts as unavailable, which is what remains when there is no hot key manager. A
    // shortcut without a required modifier is turned down before the manager is asked, so the
    // manager's current registration is left as it was. Each of the outcomes ends in a status
    // message worded by the shortcut itself.
    const GlobalShortcut wanted = state().shortcut;
    ShortcutRegistration outcome = ShortcutRegistration::unavailable;
    if (!wanted.hasRequiredModifier())
        outcome = ShortcutRegistration::missingModifier;
    else if (hotKeyManager_)
        outcome = hotKeyManager_->apply(wanted);
    publisher_->setStatus(wanted.applyMessage(outcome));
}

void AppModel::requestAccessibilityPermission()
{
    // The prompt comes first, then the permission is read again and published, and the message is
    // chosen from that fresh state. If access is not there at that moment, the user is asked to
    // grant it and come back.
    if (environment_.accessibility)
        environment_.accessibility->promptForTrust();
    publisher_->publish(&ModelState::accessibilityGranted, sync_->isAccessibilityTrusted());
    publisher_->setStatus(state().accessibilityGranted
                              ? QStringLiteral("Accessibility access is enabled.")
                              : QStringLiteral("Grant access in the desktop\u2019s settings, then return to TackTrove."));
}

QString AppModel::safeMessage(const std::exception_ptr& error) { return safeStatusText(error); }

const QString& AppModel::defaultSafeMessage() { return defaultSafeStatusText(); }

// ---------------------------------------------------------------- delegation

QCoro::Task<void> AppModel::load(std::function<void()> whenListed) { return session_->load(std::move(whenListed)); }
// Like the other forwarding methods, this one is not a coroutine itself: it returns the part's
// task directly, so no extra coroutine frame is made. Arguments taken by value are moved on into
// the part's call.
QCoro::Task<void> AppModel::refresh() { return sync_->refresh(); }
QCoro::Task<void> AppModel::closeAccountStore() { return session_->closeAccountStore(); }
std::optional<QUuid> AppModel::attachedAccountID() const { return session_->attachedAccountID(); }

QCoro::Task<bool> AppModel::confirm(CaptureDraft draft) { return capture_->confirm(std::move(draft)); }
QCoro::Task<bool> AppModel::createManual(CaptureDraft draft, QStringList attachmentURLs)
{
    return capture_->createManual(std::move(draft), std::move(attachmentURLs));
}
QCoro::Task<void> AppModel::loadLibrary() { return library_->loadLibrary(); }
SharedList<NotionListItem> AppModel::notionTasks() const { return sync_->libraryRows(CaptureType::task); }
SharedList<NotionListItem> AppModel::notionBookmarks() const { return sync_->libraryRows(CaptureType::bookmark); }
SharedList<Capture> AppModel::captures() const
{
    // The records' revision is the cache key, so the converted list can be reused while the
    // revision stays the same. A change to the records that left the revision alone would go
    // unseen here. The builder holds a reference to the records and is meant to run only during
    // this call.
    const CloudRecordList& records = state().cloudRecords;
    return captures_.get(records.revision(), [&records] {
        std::vector<Capture> captures;
        captures.reserve(records.size());
        for (const LocalRecordEnvelope& envelope : records)
            captures.push_back(envelope.record.capture());
        return captures;
    });
}

QCoro::Task<void> AppModel::deleteCapture(Capture capture) { return capture_->deleteCapture(std::move(capture)); }
SharedList<Capture> AppModel::undeliveredCaptures() const
{
    // An account's records reach Notion their own way.
    return hasAttachedAccount() ? SharedList<Capture>() : state().undeliveredCaptures;
}
QCoro::Task<void> AppModel::retryDelivery(Capture capture) { return capture_->retryDelivery(std::move(capture)); }
RecordDeliveryQueue& AppModel::recordDeliveryQueue() { return capture_->deliveryQueue(); }

QCoro::Task<void> AppModel::reconcileCloud(bool force) { return sync_->reconcileCloud(force); }
QCoro::Task<void> AppModel::syncNow() { return sync_->syncNow(); }
QCoro::Task<void> AppModel::setCloudSyncEnabled(bool enabled) { return sync_->setCloudSyncEnabled(enabled); }
bool AppModel::isSyncedToCloud() const { return sync_->isSyncedToCloud(); }
QString AppModel::cloudStatusDetail() const
{
    // Waiting changes take precedence over a broken change feed. One gives "1 change waiting to
    // sync" and three give "3 changes waiting to sync". With none, the text is empty unless the
    // feed is down while cloud sync is enabled.
    const std::size_t waiting = sync_->changesWaiting();
    if (waiting == 0) {
        // Nothing waits here, but what changed elsewhere cannot come.
        if (state().changeFeedDown && state().cloudSyncEnabled)
            return CommercialError::syncUnavailable().errorDescription();
        return {};
    }
    return QString::number(waiting) + (waiting == 1 ? QStringLiteral(" change") : QStringLiteral(" changes"))
           + QStringLiteral(" waiting to sync");
}

QString AppModel::cloudStatusTitle() const
{
    return isSyncedToCloud() ? QStringLiteral("Synced") : QStringLiteral("Not Synced");
}
QCoro::Task<void> AppModel::importLegacyRecords() { return sync_->importLegacyRecords(); }
QCoro::Task<void> AppModel::resolveConflict(SynchronizationConflict conflict, bool keepLocal)
{
    return sync_->resolveConflict(std::move(conflict), keepLocal);
}
std::optional<RecordSyncState> AppModel::syncState(const QUuid& recordID) const { return sync_->syncState(recordID); }
// The lookup goes by the item's ID alone, so the answer is the record as sync_ holds it now,
// whatever older values the item carries.
std::optional<CloudRecord> AppModel::cloudRecord(const NotionListItem& item) const
{
    return sync_->cloudRecord(item.id);
}
bool AppModel::isObservingChangeHints() const { return sync_->isObservingChangeHints(); }
NotionListItem AppModel::libraryItem(const CloudRecord& record) { return CloudSync::libraryItem(record); }

QCoro::Task<bool> AppModel::provisionConnection(QString token, QString parentPageID)
{
    return library_->provisionConnection(std::move(token), std::move(parentPageID));
}
QCoro::Task<void> AppModel::removeConnection() { return library_->removeConnection(); }

QCoro::Task<void> AppModel::setDone(NotionListItem item, bool isDone) { return edits_->setDone(std::move(item), isDone); }
QCoro::Task<void> AppModel::deleteItem(NotionListItem item) { return edits_->deleteItem(std::move(item)); }
QCoro::Task<bool> AppModel::updateTaskPriority(NotionListItem item, TaskPriority priority)
{
    return edits_->updateTaskPriority(std::move(item), priority);
}
QCoro::Task<bool> AppModel::updateTaskDueDate(NotionListItem item, std::optional<QDateTime> dueDate)
{
    return edits_->updateTaskDueDate(std::move(item), std::move(dueDate));
}
QCoro::Task<bool> AppModel::updateLabels(NotionListItem item, std::vector<RecordLabel> labels)
{
    return edits_->updateLabels(std::move(item), std::move(labels));
}
// The answer comes from the progress on the synced record, not from an agent provider. The ID is
// written without braces because QUuid adds them by default, and the lookup takes the plain form.
// An unknown record counts as not working.
bool AppModel::isAgentWorking(const QUuid& recordID) const
{
    const auto record = sync_->cloudRecord(recordID.toString(QUuid::WithoutBraces));
    return record && record->progress == TaskProgress::working;
}

QStringList AppModel::taskAttachments(const QString& itemID) const
{
    // The store needs no null test, because checked() refuses an environment without one.
    return environment_.taskAttachmentStore->attachments(itemID);
}

// No list of attachments and an empty list are different arguments, and both are passed on as they
// are. Do not replace one with the other here.
QCoro::Task<bool> AppModel::updateDetails(NotionListItem item, RecordDetailsUpdate details,
                                          std::optional<QStringList> attachmentURLs)
{
    return edits_->updateDetails(std::move(item), std::move(details), std::move(attachmentURLs));
}

QCoro::Task<bool> AppModel::askAI(NotionListItem item, AIProviderKind provider, QString instruction,
                                  QString workspacePath, QString startChoice)
{
    return handoff_->askAI(std::move(item), provider, std::move(instruction), std::move(workspacePath),
                           std::move(startChoice));
}
void AppModel::cancelAskAI(const QString& itemID) { handoff_->cancelAskAI(itemID); }
QString AppModel::workspacePath(AIProviderKind provider) const { return handoff_->workspacePath(provider); }
QCoro::Task<void> AppModel::loadWorkspaceFolders(std::optional<AIProviderKind> provider)
{
    return handoff_->loadWorkspaceFolders(provider);
}
void AppModel::includeWorkspaceFolder(const QString& path, std::optional<AIProviderKind> provider)
{
    handoff_->includeWorkspaceFolder(path, provider);
}
bool AppModel::saveWorkspacePath(const QString& path, AIProviderKind provider)
{
    return handoff_->saveWorkspacePath(path, provider);
}
QString AppModel::agentStartChoice(AIProviderKind provider) const { return handoff_->startChoice(provider); }
void AppModel::setAgentStartChoice(AIProviderKind provider, const QString& choice)
{
    handoff_->setStartChoice(provider, choice);
}
AgentPresentation AppModel::agentPresentation(AIProviderKind provider) const
{
    return handoff_->presentation(provider);
}
QString AppModel::agentReach(AIProviderKind provider) const
{
    // A provider with no entry gives an empty string. The map is searched with find because the
    // state is read-only here and a lookup must not add an entry.
    const auto& reaches = state().agentReaches;
    const auto found = reaches.find(provider);
    return found == reaches.end() ? QString() : found->second;
}
QCoro::Task<void> AppModel::refreshAIProviderAvailability() { return handoff_->refreshAIProviderAvailability(); }
std::optional<AgentConversation> AppModel::agentConversation(const NotionListItem& item, AIProviderKind provider)
{
    return handoff_->agentConversation(item, provider);
}

quint64 AppModel::agentConversationRevision() const
{
    return handoff_->agentConversationRevision();
}

std::vector<AIProviderKind> AppModel::agentProviderKinds() const { return handoff_->providerKinds(); }

void AppModel::openAgentConversation(const AgentConversation& conversation)
{
    handoff_->openAgentConversation(conversation);
}
QCoro::Task<void> AppModel::receiveAgentProgress(AIProviderKind agent, QString pageID, TaskProgress progress)
{
    return handoff_->receiveAgentProgress(agent, std::move(pageID), progress);
}

QCoro::Task<void> AppModel::signIn(QString email, QString password)
{
    return session_->signIn(std::move(email), std::move(password));
}
QCoro::Task<void> AppModel::signUp(QString email, QString password)
{
    return session_->signUp(std::move(email), std::move(password));
}
QCoro::Task<void> AppModel::startGoogleSignIn() { return session_->startGoogleSignIn(); }
void AppModel::cancelGoogleSignIn() { session_->cancelGoogleSignIn(); }
bool AppModel::offersGoogleSignIn() const { return session_->offersGoogleSignIn(); }
// This hands out a reference, not a copy, so a caller that wants to keep the text beyond the
// model's life must copy it.
const std::optional<QString>& AppModel::accountLinkLog() const { return session_->linkLog(); }
QCoro::Task<void> AppModel::handleAuthenticationCallback(Url url)
{
    return session_->handleAuthenticationCallback(std::move(url));
}
// A URL that reaches the application from outside takes the same path as an authentication
// callback; nothing here sorts URLs by kind. Another sort of link would have to be told apart
// before this call.
QCoro::Task<void> AppModel::handleExternalURL(Url url) { return session_->handleAuthenticationCallback(std::move(url)); }
QCoro::Task<void> AppModel::sendPasswordRecovery(QString email)
{
    return session_->sendPasswordRecovery(std::move(email));
}
QCoro::Task<void> AppModel::updatePassword(QString newPassword)
{
    return session_->updatePassword(std::move(newPassword));
}
QCoro::Task<void> AppModel::signOut() { return session_->signOut(); }
QCoro::Task<void> AppModel::deleteAccount() { return session_->deleteAccount(); }

QCoro::Task<void> AppModel::setAgentAPIEnabled(bool enabled) { return agentAPI_->setAgentAPIEnabled(enabled); }
QCoro::Task<void> AppModel::copyAgentAPIConfiguration() { return agentAPI_->copyConfiguration(); }
QCoro::Task<void> AppModel::regenerateAgentAPIToken() { return agentAPI_->regenerateToken(); }
// Records made through the agent API go by way of agentAPI_, not straight to capture_, which that
// part was given at construction.
QCoro::Task<AgentAPIRecordResponse> AppModel::createAgentRecord(CaptureDraft draft)
{
    return agentAPI_->createAgentRecord(std::move(draft));
}
QString AppModel::signInBeforeAgentAPIMessage() { return AgentAPIControl::signInBeforeAgentAPIMessage(); }

} // namespace tt
