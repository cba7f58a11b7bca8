/*
 * Reads the focused window of a process through the accessibility interface, reports which
 * conversations show given records, and can press the send button. A scan waits for the mutex,
 * then runs one pass on a worker thread: it flattens the element tree into a list of nodes,
 * searches that list for record lines, and only without a hit looks for the composer and its
 * button. One deadline and one cancel token bound all steps, and whatever has been found by then
 * is returned.
 */
#include "core/agents/claude_cowork_scanner.h"

#include "core/agents/claude_cowork_links.h"
#include "core/text/uuid.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {
const QString roleWebArea = QStringLiteral("AXWebArea");
const QString roleStaticText = QStringLiteral("AXStaticText");
const QString roleTextArea = QStringLiteral("AXTextArea");
const QString roleButton = QStringLiteral("AXButton");

// Pieces between runs of white space (any Unicode space or line break),
// joined by one blank.
QString normalisedWhitespace(const QString& text)
{
    QStringList pieces;
    qsizetype start = -1;
    // The index runs one past the end, where the end counts as white space, so a last piece
    // without trailing space is still closed.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space && start >= 0) {
            pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return pieces.join(QLatin1Char(' '));
}
} // namespace

ClaudeCoworkScanner::ClaudeCoworkScanner(std::shared_ptr<ClaudeAccessibility> accessibility,
                                         std::shared_ptr<MonotonicClock> clock, Reader reader)
    : accessibility_(std::move(accessibility)), clock_(std::move(clock)), reader_(std::move(reader))
{
}

bool ClaudeCoworkScanner::matches(const QString& text, const QString& prompt)
{
    // Two empty texts would compare equal, so without this test an empty composer would match an
    // empty prompt.
    if (prompt.isEmpty())
        return false;
    return normalisedWhitespace(text) == normalisedWhitespace(prompt);
}

bool ClaudeCoworkScanner::isSubmitButton(const std::optional<QString>& role, bool enabled, const QStringList& labels)
{
    if (role != roleButton || !enabled)
        return false;
    return labels.contains(QStringLiteral("Start task")) || labels.contains(QStringLiteral("Send message"));
}

QCoro::Task<ClaudeCoworkScanResult> ClaudeCoworkScanner::scan(qint64 processIdentifier, QStringList recordIDs,
                                                              std::optional<QString> prompt, ClaudeCancelToken cancel)
{
    // The guard lives until the coroutine ends, so it also covers the wait for the worker; this
    // keeps passes apart and protects configuredPID_ inside them. The token is tested afterwards
    // because the wait for the lock can be long.
    auto guard = co_await mutex_.lock();
    if (isCancelled(cancel))
        co_return ClaudeCoworkScanResult{};
    // A reader given to the constructor replaces the whole pass: it runs right here, not on a
    // worker, and does not get the token.
    if (reader_)
        co_return reader_(processIdentifier, recordIDs, prompt);
    // The accessibility calls block (up to the messaging time-out each), so
    // the pass runs on a worker thread; passes never overlap. The future is
    // made outside the co_await expression: GCC 12 destroys lambda captures
    // of coroutine parameters twice when they are built inside it.
    auto work = std::make_shared<std::function<ClaudeCoworkScanResult()>>(
        [this, processIdentifier, ids = QStringList(recordIDs), text = std::optional<QString>(prompt), token = cancel] {
            return pass(processIdentifier, ids, text, token);
        });
    // The worker shares ownership of the job, but the job holds a bare pointer to this scanner,
    // which must therefore outlive the pass.
    QFuture<ClaudeCoworkScanResult> future = QtConcurrent::run([work] { return (*work)(); });
    ClaudeCoworkScanResult result = co_await future;
    co_return result;
}

std::optional<ClaudeAXValue> ClaudeCoworkScanner::read(const std::shared_ptr<ClaudeAXElement>& element,
                                                       const QString& name, qint64 deadline,
                                                       const ClaudeCancelToken& cancel)
{
    // The deadline is tested before the call, not during it, so a call begun just in time can
    // still end a little after it.
    if (clock_->now().count() >= deadline || isCancelled(cancel))
        return std::nullopt;
    element->setMessagingTimeout(messagingTimeout);
    auto value = element->attribute(name);
    if (!value || value->kind == ClaudeAXValue::Kind::error)
        return std::nullopt;
    return value;
}

// Walks the tree breadth first, so a parent always stands before its children in the result and a
// cut-off by time or count loses the later elements, not whole early branches. Ancestors are kept
// as indexes into the returned list.
QList<ClaudeCoworkScanner::Node> ClaudeCoworkScanner::snapshot(const std::shared_ptr<ClaudeAXElement>& root,
                                                               qint64 deadline, const ClaudeCancelToken& cancel)
{
    struct QueueEntry {
        std::shared_ptr<ClaudeAXElement> element;
        QList<int> ancestors;
        std::optional<Url> conversationURL;
        bool inComposer = false;
        bool inWebArea = false;
    };
    static const QStringList names{QStringLiteral("AXRole"),  QStringLiteral("AXValue"),       QStringLiteral("AXURL"),
                                   QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXEnabled"),
                                   QStringLiteral("AXChildren")};
    QList<QueueEntry> queue{{root, {}, std::nullopt, false, false}};
    QList<Node> nodes;
    int visited = 0;
    qsizetype next = 0;
    while (visited < maximumNodes && next < queue.size()) {
        if (clock_->now().count() >= deadline || isCancelled(cancel))
            break;
        // This is a copy because the appends below can reallocate the queue and would leave a
        // reference dangling.
        const QueueEntry entry = queue.at(next++);
        // Counted before the element is read, so null and unreadable elements use up the limit
        // too.
        ++visited;
        if (!entry.element)
            continue;
        entry.element->setMessagingTimeout(messagingTimeout);
        // One request fetches all attributes, and the answers are matched to the names by
        // position. An element that does not answer in full is dropped together with everything
        // below it.
        const auto values = entry.element->attributes(names);
        if (!values || values->size() != names.size())
            continue;
        const auto stringAt = [&](int i) {
            const ClaudeAXValue& v = values->at(i);
            return v.kind == ClaudeAXValue::Kind::string ? std::optional<QString>(v.text) : std::nullopt;
        };
        Node node;
        node.element = entry.element;
        node.role = stringAt(0).value_or(QString());
        node.value = stringAt(1).value_or(QString());
        const ClaudeAXValue& address = values->at(2);
        const QString addressText = (address.kind == ClaudeAXValue::Kind::url || address.kind == ClaudeAXValue::Kind::string)
            ? address.text
            : QString();
        // A web area sets the link for its whole subtree, also to nothing when its address is no
        // conversation, so a page nested in a conversation does not inherit the outer link.
        node.conversationURL = node.role == roleWebArea ? desktopConversationURL(addressText) : entry.conversationURL;
        node.ancestors = entry.ancestors;
        // The node's own index goes last, so each list names the node itself as well: the root has
        // {0}, and its first readable child {0, 1}.
        node.ancestors.append(int(nodes.size()));
        for (int i : {3, 4}) {
            if (const auto label = stringAt(i))
                node.labels.append(*label);
        }
        node.enabled = values->at(5).kind == ClaudeAXValue::Kind::boolean && values->at(5).boolean;
        node.inComposer = entry.inComposer || node.role == roleTextArea;
        // Taken from the parent alone, so a web area does not count as lying inside itself; its
        // children do.
        node.inWebArea = entry.inWebArea;
        nodes.append(node);
        // The list includes the node itself: at 29 entries the children are still queued, at 30
        // the node is kept but its children are not, which gives 30 levels.
        if (node.ancestors.size() > maximumAncestors)
            continue;
        const ClaudeAXValue& children = values->at(6);
        if (children.kind != ClaudeAXValue::Kind::elements)
            continue;
        for (const auto& child : children.elements) {
            // Entries are never removed from the queue, so its size bounds all elements ever
            // queued, not just those still waiting.
            if (queue.size() >= maximumNodes)
                break;
            queue.append({child, node.ancestors, node.conversationURL, node.inComposer,
                          node.inWebArea || node.role == roleWebArea});
        }
    }
    return nodes;
}

ClaudeCoworkScanResult ClaudeCoworkScanner::pass(qint64 processIdentifier, const QStringList& recordIDs,
                                                 const std::optional<QString>& prompt,
                                                 const ClaudeCancelToken& cancel)
{
    const qint64 deadline = clock_->now().count() + passMs;
    const auto application = accessibility_->applicationElement(processIdentifier);
    if (!application)
        return {};
    application->setMessagingTimeout(messagingTimeout);
    // The switch is sent again only when the process changes, and the process is remembered
    // whether or not setting it worked.
    if (configuredPID_ != processIdentifier) {
        application->setAttribute(QStringLiteral("AXManualAccessibility"), ClaudeAXValue::flag(true));
        configuredPID_ = processIdentifier;
    }
    const auto window = read(application, QStringLiteral("AXFocusedWindow"), deadline, cancel);
    if (!window || window->kind != ClaudeAXValue::Kind::element || !window->element)
        return {};
    // The list stays constant from here on, which keeps the composer and button pointers into it
    // valid.
    const QList<Node> nodes = snapshot(window->element, deadline, cancel);
    static const QStringList contentRoles{roleStaticText, roleTextArea,           QStringLiteral("AXTextField"),
                                          roleButton,     QStringLiteral("AXLink"), QStringLiteral("AXHeading")};
    bool pageContent = false;
    for (const Node& node : nodes)
        pageContent = pageContent || (node.inWebArea && contentRoles.contains(node.role));

    QList<std::pair<QString, QString>> needles;
    for (const QString& id : recordIDs) {
        // Identifiers that are no UUID are skipped. The search text is lower-cased to ignore case,
        // while the result is keyed by the identifier as passed in.
        if (parseUuid(id))
            needles.append({id, (QStringLiteral("TackTrove record ID: ") + id).toLower()});
    }
    ClaudeCoworkScanResult result;
    result.windowRead = true;
    result.pageContent = pageContent;
    for (const Node& node : nodes) {
        // Text inside a text area may be a prompt not yet sent, so it proves no conversation; text
        // outside a conversation page has no link to report.
        if (node.role != roleStaticText || node.inComposer || !node.conversationURL)
            continue;
        const QString text = node.value.toLower();
        for (const auto& [id, needle] : needles) {
            if (text.contains(needle))
                result.conversations.insert(id, *node.conversationURL);
        }
    }
    // One record found is enough to rule out a press in this pass, even when a prompt was given.
    if (!prompt || !result.conversations.isEmpty())
        return result;
    if (clock_->now().count() >= deadline || isCancelled(cancel))
        return result;

    const Node* composer = nullptr;
    for (const Node& node : nodes) {
        if (node.role == roleTextArea && matches(node.value, *prompt)) {
            composer = &node;
            break;
        }
    }
    if (!composer)
        return result;
    const Node* button = nullptr;
    // Climbs from the composer outwards, so the button in the closest shared container wins over
    // one elsewhere in the window. With ancestors {0, 2, 5} the subtree of 5 is searched first,
    // then that of 2, then that of 0.
    for (qsizetype i = composer->ancestors.size() - 1; i >= 0 && !button; --i) {
        const int index = composer->ancestors.at(i);
        for (const Node& node : nodes) {
            if (node.ancestors.contains(index) && isSubmitButton(node.role, node.enabled, node.labels)) {
                button = &node;
                break;
            }
        }
        // The send button of a composer inside a web area lies in that web area.
        if (!button && nodes.at(index).role == roleWebArea)
            return result;
    }
    if (!button)
        return result;
    // The snapshot may be out of date by now, so the text and the button's state are read afresh;
    // a prompt edited in the meantime must not be sent.
    const auto value = read(composer->element, QStringLiteral("AXValue"), deadline, cancel);
    if (!value || value->kind != ClaudeAXValue::Kind::string || !matches(value->text, *prompt))
        return result;
    const auto enabled = read(button->element, QStringLiteral("AXEnabled"), deadline, cancel);
    if (!enabled || enabled->kind != ClaudeAXValue::Kind::boolean || !enabled->boolean)
        return result;
    // The two reads may have used up the time or outlasted a cancellation, and the press cannot be
    // taken back.
    if (clock_->now().count() >= deadline || isCancelled(cancel))
        return result;
    result.didPress = button->element->performAction(QStringLiteral("AXPress"));
    return result;
}

} // namespace tt
