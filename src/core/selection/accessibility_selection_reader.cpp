/*
 * Captures the text selected in another application together with its source, going from sources
 * that leave the application alone to one that types into it. The traced reading freezes the
 * application in a snapshot, then tries a scripted mail lookup, the accessible tree, the primary
 * selection and finally a copy command, with a branch of its own for desktop mail clients.
 * Blocking tree reads run on the thread pool while the coroutine waits. How far the tree answered
 * decides which later source may be believed, so the tree has to be read first. Links are worked
 * out beside the text and can come from a different source than the text does.
 */
#include "core/selection/accessibility_selection_reader.h"

#include "core/selection/element_access.h"
#include "core/selection/mail_message_lookup.h"
#include "core/selection/selected_text.h"
#include "core/selection/slack_permalink.h"
#include "core/selection/source_location_resolver.h"
#include "core/selection/source_url_discovery.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace tt {

namespace {

// The window identifier stays behind in the snapshot. Without a URL the context has an empty one,
// which later steps may fill in.
SourceContext contextOf(const AccessibilitySelectionReader::SourceSnapshot& snapshot, std::optional<Url> url = {})
{
    return SourceContext{snapshot.applicationName, snapshot.bundleIdentifier, snapshot.processIdentifier,
                         std::move(url)};
}

// Awaits blocking work on the thread pool. The work is handed over as a named
// future: GCC 12 destroys temporaries of a co_await expression twice.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> inBackground(Work work)
{
    // The work runs on another thread while the coroutine is suspended, so its captures must be
    // copies or pointers to things that outlive it.
    QFuture<std::invoke_result_t<Work>> future = QtConcurrent::run(std::move(work));
    // The result is held in a variable, so work that returns void does not fit here.
    std::invoke_result_t<Work> result = co_await future;
    co_return result;
}

} // namespace

// Accessibility and clock are dereferenced here and must not be null, unlike the optional
// `primary` and `mailFiles`. The two wrappers differ only in the time they allow.
AccessibilitySelectionReader::AccessibilitySelectionReader(SelectionReaderServices services)
    : services_(services),
      mainReads_(*services.accessibility, *services.clock, kMainReadBudget),
      laterReads_(*services.accessibility, *services.clock, kLaterReadBudget)
{
}

// Leaves both choices open: the frontmost application is used and no Slack point is known.
QCoro::Task<SelectionOutcome> AccessibilitySelectionReader::readSelection()
{
    return readSelection(std::nullopt, std::nullopt);
}

// Drops the tree's answer, for callers that need only text and source.
SelectionOutcome AccessibilitySelectionReader::readSelection(const ax::Accessibility& accessibility,
                                                             const SourceSnapshot& snapshot)
{
    return readTree(accessibility, snapshot).outcome;
}

// Blocks while it reads. Besides the outcome it reports how far the tree answered, which the
// caller needs to tell "nothing is selected" from "could not be asked".
AccessibilitySelectionReader::TreeRead AccessibilitySelectionReader::readTree(const ax::Accessibility& accessibility,
                                                                              const SourceSnapshot& snapshot)
{
    // With `mainReads_` this call starts the 3 s budget shared by all reads below. A request begun
    // at 2.9 s may still use its 0.6 s time-out, so the reading can end at about 3.5 s.
    const ax::ElementRef appElement = accessibility.applicationElement(snapshot.processIdentifier);
    if (!appElement) {
        return {SelectionOutcome::unavailable(SelectionFailureReason::unsupported, contextOf(snapshot)),
                TreeAnswer::offTheBus};
    }
    appElement->setMessagingTimeout(kMainReadTimeout);
    const ax::Read focusedRead = appElement->attribute(QStringLiteral("AXFocusedUIElement"));
    // A successful read that holds something other than an element is treated as no focus.
    const auto* focusedValue = focusedRead.hasValue() ? std::get_if<ax::ElementRef>(&focusedRead.value) : nullptr;
    if (!focusedValue || !*focusedValue) {
        // "Cannot complete" comes from a slow application as well as from a spent budget; both are
        // reported as an unresponsive source.
        const auto reason = focusedRead.error == ax::Error::cannotComplete ? SelectionFailureReason::sourceUnresponsive
                                                                            : SelectionFailureReason::unsupported;
        // A process the registry does not know answers for no element at all.
        const TreeAnswer answer =
            focusedRead.error == ax::Error::invalidElement ? TreeAnswer::offTheBus : TreeAnswer::none;
        return {SelectionOutcome::unavailable(reason, contextOf(snapshot)), answer};
    }
    const ax::ElementRef focused = *focusedValue;
    // Worked out once, since the text search and the URL search both depend on it.
    const bool webPages = selection::showsWebPages(snapshot.bundleIdentifier, focused);
    const auto windowURL = selection::activeWindowURL(appElement);
    const auto text = selection::selectedText(appElement, focused, webPages);
    // An address from the active window wins, and the search from the focus is then skipped, which
    // leaves more of the budget.
    const auto url =
        windowURL ? windowURL : selection::bestEffortURL(appElement, focused, snapshot.bundleIdentifier, webPages);
    const TreeAnswer answer =
        selection::focusIsAnsweringTextObject(focused) ? TreeAnswer::textObject : TreeAnswer::noTextObject;
    if (text) {
        return {SelectionOutcome::success(*text, contextOf(snapshot, url)), answer};
    }
    // The URL is kept even though there is no text: the fallbacks build on this source and need
    // not look for it again.
    return {SelectionOutcome::unavailable(SelectionFailureReason::unsupported, contextOf(snapshot, url)), answer};
}

// Same reading as the traced one, with the path dropped.
QCoro::Task<SelectionOutcome> AccessibilitySelectionReader::readSelection(
    std::optional<selection::RunningApplication> from, std::optional<QPointF> slackAnchorPoint)
{
    const TracedSelection traced = co_await readSelectionTraced(std::move(from), slackAnchorPoint);
    co_return traced.outcome;
}

// The coroutine goes on using the reader's members after each suspension, so the reader must
// outlive the returned task.
QCoro::Task<TracedSelection> AccessibilitySelectionReader::readSelectionTraced(
    std::optional<selection::RunningApplication> from, std::optional<QPointF> slackAnchorPoint)
{
    // Chosen before the first suspension. Later steps work from the snapshot, so switching
    // applications meanwhile does not change which one is asked.
    if (!from) {
        from = services_.frontmost->frontmostApplication();
    }
    SourceSnapshot snapshot;
    // This name also stands when an application is known but has no localized name.
    snapshot.applicationName = SourceContext::unknown().applicationName;
    if (from) {
        snapshot.processIdentifier = from->processIdentifier;
        if (from->localizedName) {
            snapshot.applicationName = *from->localizedName;
        }
        snapshot.bundleIdentifier = from->bundleIdentifier;
        snapshot.windowIdentifier = from->windowIdentifier;
    }
    // Only noted here: the mail lookup below works by scripting and can give a result without this
    // permission.
    const bool trusted = services_.accessibility->isProcessTrusted();
    // The background lambdas capture these pointers and copies of the snapshot instead of the
    // reader itself.
    const ax::Accessibility* mainReads = &mainReads_;
    const ax::Accessibility* laterReads = &laterReads_;

    // A snapshot without a bundle identifier does not match and goes on to the general path.
    if (snapshot.bundleIdentifier == QString::fromUtf16(kAppleMailBundleIdentifier)) {
        const selection::MailScripting* mail = services_.mail;
        auto lookUp = [mail] { return selection::selectedMailMessage(*mail); };
        const auto message = co_await inBackground(std::move(lookUp));
        // Once a message is found this branch returns in every case, so neither the primary
        // selection nor the copy command is tried. Without a message the general path takes over.
        if (message) {
            const SourceContext mailSource = contextOf(snapshot, message->url);
            // The tree may not be read, so the subject stands in for the selected text.
            if (!trusted) {
                co_return TracedSelection{SelectionOutcome::success(message->subject, mailSource),
                                          SelectionPath::mailMessage};
            }
            // The tree supplies only the text here. Any URL it finds gives way to the message's
            // link.
            auto readTree = [mainReads, snapshot] { return readSelection(*mainReads, snapshot); };
            const SelectionOutcome read = co_await inBackground(std::move(readTree));
            if (const auto* success = read.asSuccess()) {
                co_return TracedSelection{SelectionOutcome::success(success->text, mailSource),
                                          SelectionPath::accessibility};
            }
            co_return TracedSelection{SelectionOutcome::success(message->subject, mailSource),
                                      SelectionPath::mailMessage};
        }
    }

    // Has to come before the steps below, which read the tree and may type into the application.
    if (!trusted) {
        co_return TracedSelection{
            SelectionOutcome::unavailable(SelectionFailureReason::permissionDenied, contextOf(snapshot))};
    }
    // Zero is the snapshot's default and means that no application was found, so there is nothing
    // to ask.
    if (snapshot.processIdentifier == 0) {
        co_return TracedSelection{
            SelectionOutcome::unavailable(SelectionFailureReason::noSelection, contextOf(snapshot))};
    }

    // Taken before the tree is read, so the time check further down also counts the primary
    // selection and the copy command.
    const std::chrono::milliseconds readStarted = services_.clock->now();
    // Uses the private read, as its answer steers the choice of fallbacks.
    auto readFocus = [mainReads, snapshot] { return readTree(*mainReads, snapshot); };
    const TreeRead tree = co_await inBackground(std::move(readFocus));
    const SelectionOutcome& read = tree.outcome;
    // The primary selection, read only when the application owns it: before
    // anything is typed into the application.
    const selection::PrimarySelection* primary = services_.primary;
    const selection::RunningApplication owner{snapshot.processIdentifier, std::nullopt, std::nullopt,
                                              snapshot.windowIdentifier};
    // Does not test `primary`; both places that run it do so first. Text for which normalization
    // gives nothing counts as no selection, and the next source gets its turn.
    auto readPrimary = [primary, owner]() -> std::optional<QString> {
        const auto owned = primary->textOwnedBy(owner, kPrimarySelectionTimeout);
        return owned ? selection::normalizedCapturedSelection(*owned) : std::nullopt;
    };

    if (selection::isDesktopMailClient(snapshot.bundleIdentifier)) {
        // The message shown is the source, whatever is selected in it. Its
        // body is on the tree whenever the client is on the bus, even where
        // its focus cannot be told (Evolution on X11), so the primary
        // selection (which outlives a selection clicked away and the message
        // it was made in) is read only from a client off the bus; the copy
        // key is never sent, as it copies the whole message where nothing is
        // selected.
        // Evolution's message is a WebKitGTK page in a process of its own:
        // the focus never leads into it, so what is selected there is
        // looked for in the message as shown.
        const qint32 pid = snapshot.processIdentifier;
        const selection::MailMessageFiles* files = services_.mailFiles;
        // The message is searched for a selection only when the focus gave none, as a selection at
        // the focus is preferred below anyway.
        const bool lookForSelection = !read.asSuccess();
        auto findMessage = [laterReads, pid, files, lookForSelection] {
            selection::ShownMailMessage shown = selection::mailClientMessage(*laterReads, pid, lookForSelection);
            std::optional<Url> link;
            // A link needs the shown address, the file service and an identifier found there. If
            // one is missing the message is still used, without a link.
            if (shown.address && files) {
                if (const auto identifier = files->messageIdentifier(*shown.address)) {
                    link = selection::messageIdentifierURL(*identifier);
                }
            }
            return std::pair{std::move(shown), link};
        };
        const auto [message, link] = co_await inBackground(std::move(findMessage));
        SourceContext source = read.source();
        // Replaces a URL found by the tree only when there is a link to put in its place.
        if (link) {
            source.sourceURL = link;
        }
        // The texts are tried in order: selected at the focus, selected in the shown message,
        // primary selection, subject. Each has the same source.
        if (const auto* success = read.asSuccess()) {
            co_return TracedSelection{SelectionOutcome::success(success->text, source), SelectionPath::accessibility};
        }
        if (message.selectedText) {
            co_return TracedSelection{SelectionOutcome::success(*message.selectedText, source),
                                      SelectionPath::accessibility};
        }
        // "Off the bus" covers both a missing application element and a focus read that answered
        // "invalid element".
        if (primary && tree.answer == TreeAnswer::offTheBus) {
            if (const auto owned = co_await inBackground(readPrimary)) {
                co_return TracedSelection{SelectionOutcome::success(*owned, source), SelectionPath::primarySelection};
            }
        }
        // Reported as `mailMessage`, so diagnostics can tell a subject from text the user
        // selected.
        if (message.subject) {
            co_return TracedSelection{SelectionOutcome::success(*message.subject, source), SelectionPath::mailMessage};
        }
        co_return TracedSelection{SelectionOutcome::unavailable(read.asUnavailable() ? read.asUnavailable()->reason
                                                                                     : SelectionFailureReason::unsupported,
                                                                source)};
    }

    const bool isSlack = snapshot.bundleIdentifier == QString::fromUtf16(kSlackBundleIdentifier);
    const selection::SlackServices slackServices{
        laterReads, {services_.pasteboard, services_.input, services_.sleeper, services_.uuids}};

    // Outside Slack a successful tree read is final: nothing is typed and its source is returned
    // as it is.
    if (const auto* success = read.asSuccess()) {
        if (!isSlack) {
            co_return TracedSelection{read, SelectionPath::accessibility};
        }
        const QString text = success->text;
        SourceContext source = success->source;
        const qint32 pid = snapshot.processIdentifier;
        // Looks for the place on screen where the selected text is shown. This is a new
        // application element with a budget of its own, so its request time-out has to be set
        // again.
        auto findAnchor = [laterReads, pid, text]() -> std::optional<QPointF> {
            const auto appElement = laterReads->applicationElement(pid);
            if (!appElement) {
                return std::nullopt;
            }
            appElement->setMessagingTimeout(selection::kLaterReadTimeout);
            const auto found = selection::slackSelectionAnchor(appElement, selection::normalizedMatchText(text));
            // The text may be found without a point; that counts as no anchor.
            return found ? found->point : std::nullopt;
        };
        const auto anchor = co_await inBackground(std::move(findAnchor));
        // A point found in the tree wins over the caller's, which is used only when the search
        // gives none.
        source.sourceURL = co_await selection::resolveSlackMessageURL(
            source.sourceURL, pid, text, anchor ? anchor : slackAnchorPoint, slackServices);
        co_return TracedSelection{SelectionOutcome::success(text, source), SelectionPath::accessibility};
    }

    // Applications keep owning the primary selection after their selection
    // is clicked away or its page is left: where a text object of the tree
    // answered, its "nothing selected" is the truth.
    std::optional<QString> copied;
    // Stands for the first fallback and is changed only when the copy command is used.
    SelectionPath path = SelectionPath::primarySelection;
    // An answering text object rules out the primary selection, but the copy command below is
    // still tried.
    if (primary && tree.answer != TreeAnswer::textObject) {
        copied = co_await inBackground(readPrimary);
    }
    // Last because it works through the pasteboard and synthetic input, whereas the sources before
    // it only read.
    if (!copied) {
        const selection::ClipboardCommandServices clipboard{services_.pasteboard, services_.input, services_.sleeper,
                                                            services_.uuids};
        copied = co_await selection::copySelectedText(snapshot.processIdentifier, clipboard);
        path = SelectionPath::copyCommand;
    }
    // An empty capture still names where it was made, the page the user is
    // on (Chromium's window tells its address, not its focus), where the
    // application is on the bus: one that answered too slowly is not asked
    // more.
    const bool answered =
        tree.answer != TreeAnswer::offTheBus && services_.clock->now() - readStarted < kMainReadBudget;
    SourceContext source = read.source();
    // Copied text justifies another search for the page even after a slow start; an empty capture
    // does not. If the tree took 2.4 s and the fallbacks 0.7 s, 3.1 s exceeds the 3 s budget:
    // copied text still gets its URL looked up, an empty capture ends here.
    if (!source.sourceURL && (copied || answered)) {
        const qint32 pid = snapshot.processIdentifier;
        const auto bundle = snapshot.bundleIdentifier;
        auto findURL = [laterReads, pid, bundle] { return selection::sourceURL(*laterReads, pid, bundle); };
        source.sourceURL = co_await inBackground(std::move(findURL));
    }
    // The fallbacks give no reason of their own, so the one from the tree read is reported.
    if (!copied) {
        const auto* unavailable = read.asUnavailable();
        co_return TracedSelection{
            SelectionOutcome::unavailable(unavailable ? unavailable->reason : SelectionFailureReason::unsupported,
                                          source),
            SelectionPath::none};
    }
    // The tree gave no text to search for, so only the caller's point can serve as anchor. The URL
    // may come from the search just above.
    if (isSlack) {
        source.sourceURL = co_await selection::resolveSlackMessageURL(source.sourceURL, snapshot.processIdentifier,
                                                                       *copied, slackAnchorPoint, slackServices);
    }
    co_return TracedSelection{SelectionOutcome::success(*copied, source), path};
}

} // namespace tt
