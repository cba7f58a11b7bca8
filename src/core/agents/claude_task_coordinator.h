#pragma once

#include "core/agents/claude_cowork_links.h"
#include "core/models/account.h"
#include "core/models/capture.h"
#include "core/url/url.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

class ClaudeDefaults;

// A legacy Claude Code hand-off: the session and the folder it worked in.
struct ClaudeCodeSessionReference {
    QString sessionID;
    QString workspacePath;
    bool operator==(const ClaudeCodeSessionReference&) const = default;
};

// The one object through which task records reach Claude Desktop. Keeps the
// links between records and Claude conversations in three user-defaults
// stores, each loaded once and written whole after every change. Lives on
// the main thread; nothing here throws.
class ClaudeTaskCoordinator final : public QObject {
public:
    using ConversationChanged = std::function<void()>;
    // Awaited by whoever reports; receives the record key.
    using ProgressCallback = std::function<QCoro::Task<void>(QString recordKey, TaskProgress progress)>;

    static constexpr char coworkStoreKey[] = "orlin.claudeCoworkTaskAssociations";
    static constexpr char desktopCodeStoreKey[] = "orlin.claudeDesktopCodeTaskAssociations";
    static constexpr char legacyStoreKey[] = "orlin.claudeTaskSessionAssociations";

    ClaudeTaskCoordinator(std::shared_ptr<ClaudeDefaults> defaults, ConversationChanged onConversationChanged,
                          ProgressCallback onProgress, QObject* parent = nullptr);

    AIProviderKind kind() const { return AIProviderKind::claude; }

    std::optional<ClaudeCodeSessionReference> savedSession(const QString& recordID);
    bool hasCoworkHandoff(const QString& recordID);
    bool hasDesktopCodeHandoff(const QString& recordID);
    std::optional<Url> coworkConversationURL(const QString& recordID);
    void saveCoworkHandoff(const QString& recordID, const std::optional<Url>& conversationURL);
    void removeSavedSession(const QString& recordID);
    // The record's Code conversation link from its stored session.
    std::optional<Url> desktopCodeConversationURL(const QString& recordID);

    int desktopCodeDeletions() const { return desktopCodeDeletions_; }

private:
    friend struct ClaudeTaskCoordinatorTestAccess;

    using Entry = QHash<QString, QString>;

    // The canonical upper-case UUID text, or nothing.
    static std::optional<QString> recordKey(const QString& recordID);
    // The Cowork key: canonical when the identifier is a UUID, else as given.
    static QString coworkKey(const QString& recordID);

    QHash<QString, Entry>& coworkAssociations();
    QHash<QString, Entry>& legacyAssociations();
    QHash<QString, QString>& desktopCodeAssociations();
    void writeCowork();
    void writeLegacy();
    void writeDesktopCode();
    void conversationChanged();

    void setDesktopCodeAssociation(const std::optional<QString>& sessionID, const QString& key);
    std::shared_ptr<ClaudeCoworkAttempt> submissionAttempt(const QString& key);

    std::shared_ptr<ClaudeDefaults> defaults_;
    ConversationChanged onConversationChanged_;
    ProgressCallback onProgress_;
    std::optional<QHash<QString, Entry>> cachedCoworkAssociations_;
    std::optional<QHash<QString, Entry>> legacyAssociations_;
    std::optional<QHash<QString, QString>> desktopCodeAssociations_;
    QHash<QString, std::function<void()>> observationTasks_; // cancels a record's Cowork watcher
    QHash<QString, qint64> desktopCodeHandoffDeadlines_;     // monotonic milliseconds
    int desktopCodeDeletions_ = 0;
    bool lastHandoffAutomaticallySubmitted_ = false;
    bool isStarting_ = false;
};

} // namespace tt
