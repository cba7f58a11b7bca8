#pragma once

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

} // namespace tt::selection
