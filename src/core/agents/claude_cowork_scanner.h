#pragma once

#include "core/agents/claude_accessibility.h"
#include "core/async/async_mutex.h"
#include "core/url/url.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace tt {

struct ClaudeCoworkScanResult {
    // Record identifier (as passed in) to its normalised conversation link.
    QHash<QString, Url> conversations;
    // This pass pressed the send button and the press succeeded.
    bool didPress = false;
    // The pass read the focused window, and found in it a page that shows
    // content (text, a text box, a button, a link) on the accessibility
    // bus. An Electron application started without its pages'
    // accessibility shows its window but no page content.
    bool windowRead = false;
    bool pageContent = false;
};

// One bounded pass over Claude Desktop's focused window per call (at most one
// second, 600 elements, 30 levels): finds the conversations that show a
// record's "TackTrove record ID: " line and, given the prompt, presses the
// composer's send button once the composer holds it. Passes run one at a
// time; a pass never fails, whatever cannot be read counts as absent.
class ClaudeCoworkScanner {
public:
    using Reader = std::function<ClaudeCoworkScanResult(qint64 processIdentifier, QStringList recordIDs,
                                                        std::optional<QString> prompt)>;

    ClaudeCoworkScanner(std::shared_ptr<ClaudeAccessibility> accessibility, std::shared_ptr<MonotonicClock> clock,
                        Reader reader = {});

    // A cancelled token ends the pass where it is: before each element, in
    // each attribute read and right before the press.
    QCoro::Task<ClaudeCoworkScanResult> scan(qint64 processIdentifier, QStringList recordIDs,
                                             std::optional<QString> prompt, ClaudeCancelToken cancel = {});

    // Whether a composer's text is the prompt, white-space runs ignored.
    static bool matches(const QString& text, const QString& prompt);
    static bool isSubmitButton(const std::optional<QString>& role, bool enabled, const QStringList& labels);

    static constexpr qint64 passMs = 1000;
    static constexpr double messagingTimeout = 0.05;
    static constexpr int maximumNodes = 600;
    static constexpr int maximumAncestors = 29;

    std::optional<qint64> configuredPID() const { return configuredPID_; }

private:
    struct Node {
        std::shared_ptr<ClaudeAXElement> element;
        QList<int> ancestors;
        QString role;
        QString value;
        QStringList labels;
        bool enabled = false;
        std::optional<Url> conversationURL;
        bool inComposer = false;
        bool inWebArea = false;
    };

    ClaudeCoworkScanResult pass(qint64 processIdentifier, const QStringList& recordIDs, const std::optional<QString>& prompt,
                                const ClaudeCancelToken& cancel);
    QList<Node> snapshot(const std::shared_ptr<ClaudeAXElement>& root, qint64 deadline, const ClaudeCancelToken& cancel);
    std::optional<ClaudeAXValue> read(const std::shared_ptr<ClaudeAXElement>& element, const QString& name, qint64 deadline,
                                      const ClaudeCancelToken& cancel);

    std::shared_ptr<ClaudeAccessibility> accessibility_;
    std::shared_ptr<MonotonicClock> clock_;
    Reader reader_;
    std::optional<qint64> configuredPID_;
    AsyncMutex mutex_;
};

} // namespace tt
