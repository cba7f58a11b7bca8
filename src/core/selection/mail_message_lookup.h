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
// them, so there is no message link to look up.
bool isDesktopMailClient(const std::optional<QString>& bundleIdentifier);
// A mail window's title without the client's name ("Subject - Mozilla
// Thunderbird" gives "Subject"); nothing when only the name is left.
std::optional<QString> subjectFromWindowTitle(const QString& title);
// The subject of the message shown in the client's focused (or main)
// window, from the window's accessible title. Blocking.
std::optional<QString> mailClientSubject(const ax::Accessibility& accessibility, qint32 processIdentifier);

} // namespace tt::selection
