#pragma once

#include "core/selection/accessibility.h"
#include "core/selection/platform_services.h"
#include "core/url/url.h"

#include <optional>

namespace tt::selection {

struct MailMessage {
    QString subject;
    Url url;
};

// Asks the mail client for the subject and link of its one selected message.
QString selectedMailMessageScript();
std::optional<MailMessage> selectedMailMessage(const MailScripting& scripting);

// The desktop's mail clients (Thunderbird, Evolution): no script reaches
// them; the message shown is read off their accessible tree and files.
bool isDesktopMailClient(const std::optional<QString>& bundleIdentifier);

struct DesktopMailClient {
    QString name;
    QString bundleIdentifier;
    bool operator==(const DesktopMailClient&) const = default;
};
// The desktop mail client a window belongs to, from its class names (X
// class and instance, or a Wayland application id) and its process's
// executable: a Thunderbird or Evolution executable, or a name that starts
// with the client's ("thunderbird-default": Thunderbird names its windows'
// class after its profile, their instance "Mail"). Nothing for others.
std::optional<DesktopMailClient> desktopMailClient(const QStringList& windowNames, const QString& executable);
// A mail window's title without the client's name ("Subject - Mozilla
// Thunderbird" gives "Subject"); nothing when only the name is left.
std::optional<QString> subjectFromWindowTitle(const QString& title);
// The subject of the message shown in the client's focused (or main)
// window: from the message's header as the window shows it on the
// accessibility bus (Thunderbird's subject field, else the title of its
// message body's document; Evolution's "Subject" header row), the window's
// title only when no header can be read. Blocking.
std::optional<QString> mailClientSubject(const ax::Accessibility& accessibility, qint32 processIdentifier);
// The subject in the message header shown under `window`, if any.
std::optional<QString> shownMessageSubject(const ax::ElementRef& window);

// The message a desktop mail client shows: its subject, and the client's
// own address for it (the address of Thunderbird's message document,
// "mailbox:///.../Inbox?number=2"), when they can be read. What hidden tabs
// and closed panes hold is not shown.
// With `withSelection`, also the words selected in the message as shown.
struct ShownMailMessage {
    std::optional<QString> subject;
    std::optional<QString> address;
    std::optional<QString> selectedText;
};
ShownMailMessage mailClientMessage(const ax::Accessibility& accessibility, qint32 processIdentifier,
                                   bool withSelection = false);

// The "mid:" link of a message (RFC 2392), opened by the mail client that
// registers the scheme; nothing for an identifier that is empty or holds
// spaces or angle brackets inside. The brackets around it are optional.
std::optional<Url> messageIdentifierURL(const QString& messageID);

} // namespace tt::selection
