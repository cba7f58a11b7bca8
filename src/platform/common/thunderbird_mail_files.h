#pragma once

#include "core/selection/platform_services.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tt::platform {

// Thunderbird's local folders: a message shown from one has the address
// "mailbox:///<folder's mailbox file>?number=<key>", and the folder's summary
// beside it ("<mailbox file>.msf", a Mork file) lists each message's key with
// its Message-ID. Folders kept on a server (imap:) name no file and give
// nothing.
class ThunderbirdMailFiles final : public selection::MailMessageFiles {
public:
    std::optional<QString> messageIdentifier(const QString& messageAddress) const override;

    // The Message-ID the summary's text gives the message with this key.
    static std::optional<QString> identifierInSummary(const QByteArray& summary, quint64 key);
};

} // namespace tt::platform
