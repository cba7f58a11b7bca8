#include "core/selection/mail_message_lookup.h"

#include "core/models/capture.h"
#include "core/selection/element_access.h"
#include "core/selection/selected_text.h"
#include "core/selection/selection_log.h"
#include "core/selection/source_url_discovery.h"
#include "core/selection/source_location_resolver.h"
#include "core/text/text.h"

namespace tt::selection {

Q_LOGGING_CATEGORY(selectionLog, "com.orlin.app.selection")

QString selectedMailMessageScript()
{
    return QStringList{
        QStringLiteral("with timeout of 5 seconds"),
        QStringLiteral("    tell application id \"com.apple.mail\""),
        QStringLiteral("        if not running then return {}"),
        QStringLiteral("        set selectedMessages to selection"),
        QStringLiteral("        if (count of selectedMessages) is not 1 then return {}"),
        QStringLiteral("        set selectedMessage to item 1 of selectedMessages"),
        QStringLiteral("        return {message id of selectedMessage, subject of selectedMessage}"),
        QStringLiteral("    end tell"),
        QStringLiteral("end timeout"),
    }
        .join(u'\n');
}

namespace {

std::optional<MailMessage> lookUp(const MailScripting& scripting)
{
    const MailScriptAnswer answer = scripting.run(selectedMailMessageScript());
    if (answer.failed || !answer.items || answer.items->size() != 2) {
        return std::nullopt;
    }
    const auto& identifier = (*answer.items)[0];
    if (!identifier) {
        return std::nullopt;
    }
    auto url = SourceLocationResolver::mailMessageURL(*identifier);
    if (!url) {
        return std::nullopt;
    }
    QString subject = text::trimmed((*answer.items)[1].value_or(QString()));
    if (subject.isEmpty()) {
        subject = QStringLiteral("Mail message");
    }
    return MailMessage{subject, *url};
}

} // namespace

std::optional<MailMessage> selectedMailMessage(const MailScripting& scripting)
{
    auto message = lookUp(scripting);
    if (!message) {
        qCInfo(selectionLog, "Could not resolve the selected Mail message; using accessibility capture");
    }
    return message;
}

bool isDesktopMailClient(const std::optional<QString>& bundleIdentifier)
{
    return bundleIdentifier == QString::fromUtf16(kThunderbirdBundleIdentifier)
        || bundleIdentifier == QString::fromUtf16(kEvolutionBundleIdentifier);
}

std::optional<QString> subjectFromWindowTitle(const QString& title)
{
    QString subject = text::trimmed(title);
    for (const QString& name : {QStringLiteral("Mozilla Thunderbird"), QStringLiteral("Thunderbird"),
                                QStringLiteral("Evolution")}) {
        for (const QString& separator : {QStringLiteral(" - "), QStringLiteral(" \u2014 "), QStringLiteral(" \u2013 ")}) {
            if (subject.endsWith(separator + name)) {
                subject.chop(separator.size() + name.size());
                subject = text::trimmed(subject);
            }
        }
    }
    if (subject.isEmpty() || subject == QLatin1String("Mozilla Thunderbird") || subject == QLatin1String("Thunderbird")
        || subject == QLatin1String("Evolution")) {
        return std::nullopt;
    }
    return subject;
}

std::optional<DesktopMailClient> desktopMailClient(const QStringList& windowNames, const QString& executable)
{
    const DesktopMailClient thunderbird{QStringLiteral("Thunderbird"), QString::fromUtf16(kThunderbirdBundleIdentifier)};
    const DesktopMailClient evolution{QStringLiteral("Evolution"), QString::fromUtf16(kEvolutionBundleIdentifier)};
    const QString program = executable.section(QLatin1Char('/'), -1).toLower();
    if (program.startsWith(QLatin1String("thunderbird")))
        return thunderbird;
    if (program == QLatin1String("evolution"))
        return evolution;
    for (const QString& name : windowNames) {
        const QString key = name.toLower();
        if (key.startsWith(QLatin1String("thunderbird")) || key.startsWith(QLatin1String("org.mozilla.thunderbird")))
            return thunderbird;
        if (key.startsWith(QLatin1String("evolution")) || key.startsWith(QLatin1String("org.gnome.evolution")))
            return evolution;
    }
    return std::nullopt;
}

namespace {

const QString kRole = QStringLiteral("AXRole");
const QString kWebArea = QStringLiteral("AXWebArea");
constexpr int kHeaderDepth = 40;
constexpr int kHeaderLimit = 1500;

std::optional<QString> nonEmpty(std::optional<QString> text)
{
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = text::trimmed(*text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::optional<QString> textOf(const ax::ElementRef& element)
{
    if (auto value = nonEmpty(stringAttribute(QStringLiteral("AXValue"), element))) {
        return value;
    }
    return nonEmpty(stringAttribute(QStringLiteral("AXTitle"), element));
}

bool isSubjectLabel(const std::optional<QString>& text)
{
    if (!text) {
        return false;
    }
    QString label = *text;
    if (label.endsWith(QLatin1Char(':'))) {
        label.chop(1);
    }
    return label.compare(QLatin1String("Subject"), Qt::CaseInsensitive) == 0;
}

} // namespace

namespace {

struct ShownMessage {
    std::optional<QString> subject;
    std::optional<QString> address;
    // The window lists a folder's messages (Thunderbird's message list):
    // its title names the folder, not a message.
    bool listsFolder = false;
    // The documents on screen that show the message, outermost first.
    std::vector<ax::ElementRef> documents;
};

// Words selected in a message's document, wherever in it they are: a web
// engine that keeps the page in a process of its own (WebKitGTK, in
// Evolution) reports the selection only on the paragraph that holds it,
// inside the frame of the message's body, never on the focus around it.
constexpr int kSelectionDepth = 30;
constexpr int kSelectionLimit = 1200;

std::optional<QString> selectionIn(const std::vector<ax::ElementRef>& documents)
{
    std::optional<QString> found;
    for (const ax::ElementRef& document : documents) {
        walkBreadthFirst(document, kSelectionDepth, kSelectionLimit, [&](const ax::ElementRef& element) {
            if (element->isShowing() == false) {
                return Walk::past;
            }
            found = exposedSelectedText(element);
            return found ? Walk::stop : Walk::into;
        });
        if (found) {
            break;
        }
    }
    return found;
}

ShownMessage shownMessage(const ax::ElementRef& window)
{
    // Thunderbird's header field is the message's subject as shown; the
    // message body's document carries it as its title too.
    bool listsFolder = false;
    std::optional<QString> field;
    std::optional<QString> bodyTitle;
    std::optional<QString> headerRow;
    std::optional<QString> address;
    std::vector<ax::ElementRef> documents;
    walkBreadthFirst(window, kHeaderDepth, kHeaderLimit, [&](const ax::ElementRef& element) {
        // A message in a tab behind the one in front is not the one shown.
        if (element->isShowing() == false) {
            return Walk::past;
        }
        const std::optional<QString> id = stringAttribute(QStringLiteral("AXDOMIdentifier"), element);
        if (id == QLatin1String("threadTree")) {
            listsFolder = true;
            return Walk::past;
        }
        if (id == QLatin1String("expandedsubjectBox")) {
            field = textOf(element);
            return field && address ? Walk::stop : Walk::past;
        }
        if (id == QLatin1String("messagepane") && !bodyTitle) {
            for (const ax::ElementRef& child : children(element)) {
                if (stringAttribute(kRole, child) == kWebArea) {
                    documents.push_back(child);
                    bodyTitle = nonEmpty(stringAttribute(QStringLiteral("AXTitle"), child));
                    const ax::Read url = child->attribute(QStringLiteral("AXURL"));
                    if (const auto* value = url.hasValue() ? std::get_if<ax::UrlValue>(&url.value) : nullptr) {
                        address = nonEmpty(value->absoluteString);
                    }
                    break;
                }
            }
            return field && address ? Walk::stop : Walk::past;
        }
        const std::optional<QString> role = stringAttribute(kRole, element);
        if (role == kWebArea) {
            documents.push_back(element);
        }
        // Message lists and folder trees hold no message, only rows: a
        // folder of thousands of messages is as many cells, each one a
        // request to the client. A window that has them is named after its
        // folder (Evolution's "Inbox").
        if (role == QLatin1String("AXTreeTable")) {
            listsFolder = true;
            return Walk::past;
        }
        // Evolution shows its headers as a table: a "Subject" cell, then
        // the subject's.
        if (!headerRow && role == QLatin1String("AXTableRow")) {
            const std::vector<ax::ElementRef> cells = children(element);
            for (std::size_t i = 0; i + 1 < cells.size(); ++i) {
                if (isSubjectLabel(textOf(cells[i]))) {
                    headerRow = textOf(cells[i + 1]);
                    break;
                }
            }
        }
        return Walk::into;
    });
    if (field) {
        return {field, address, listsFolder, std::move(documents)};
    }
    return {bodyTitle ? bodyTitle : headerRow, address, listsFolder, std::move(documents)};
}

} // namespace

std::optional<QString> shownMessageSubject(const ax::ElementRef& window)
{
    return shownMessage(window).subject;
}

std::optional<QString> mailClientSubject(const ax::Accessibility& accessibility, qint32 processIdentifier)
{
    return mailClientMessage(accessibility, processIdentifier).subject;
}

ShownMailMessage mailClientMessage(const ax::Accessibility& accessibility, qint32 processIdentifier,
                                   bool withSelection)
{
    const ax::ElementRef appElement = accessibility.applicationElement(processIdentifier);
    if (!appElement) {
        return {};
    }
    appElement->setMessagingTimeout(kLaterReadTimeout);
    std::vector<ax::ElementRef> windows;
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        if (auto window = elementAttribute(appElement, name)) {
            windows.push_back(window);
        }
    }
    bool listsFolder = false;
    for (const ax::ElementRef& window : windows) {
        const ShownMessage shown = shownMessage(window);
        if (shown.subject) {
            return {shown.subject, shown.address, withSelection ? selectionIn(shown.documents) : std::nullopt};
        }
        listsFolder = listsFolder || shown.listsFolder;
    }
    // A window that shows one message (a message window or tab) is named
    // after it; the main window is named after its folder.
    for (const ax::ElementRef& window : listsFolder ? std::vector<ax::ElementRef>{} : windows) {
        if (const auto title = stringAttribute(QStringLiteral("AXTitle"), window)) {
            if (auto subject = subjectFromWindowTitle(*title)) {
                return {subject, std::nullopt};
            }
        }
    }
    return {};
}

std::optional<Url> messageIdentifierURL(const QString& messageID)
{
    const std::optional<QString> identifier = SourceLocationResolver::bareMessageID(messageID);
    if (!identifier) {
        return std::nullopt;
    }
    // Everything but the characters a URL path keeps as they are is escaped:
    // "/", "?", "#" and "%" inside an identifier would change its meaning.
    return Url::parse(QStringLiteral("mid:")
                      + QString::fromLatin1(identifier->toUtf8().toPercentEncoding(QByteArrayLiteral("!$&'()*+,;=:@"))));
}

} // namespace tt::selection
