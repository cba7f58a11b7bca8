#include "core/selection/mail_message_lookup.h"

#include "core/models/capture.h"
#include "core/selection/element_access.h"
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

std::optional<QString> mailClientSubject(const ax::Accessibility& accessibility, qint32 processIdentifier)
{
    const ax::ElementRef appElement = accessibility.applicationElement(processIdentifier);
    if (!appElement) {
        return std::nullopt;
    }
    appElement->setMessagingTimeout(kLaterReadTimeout);
    for (const QString& name : {QStringLiteral("AXFocusedWindow"), QStringLiteral("AXMainWindow")}) {
        const auto window = elementAttribute(appElement, name);
        if (!window) {
            continue;
        }
        if (const auto title = stringAttribute(QStringLiteral("AXTitle"), window)) {
            if (auto subject = subjectFromWindowTitle(*title)) {
                return subject;
            }
        }
    }
    return std::nullopt;
}

} // namespace tt::selection
