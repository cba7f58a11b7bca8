// The messages of the realtime feed (Phoenix protocol version 2) as the
// channel reads each text message the socket delivers.

#include "fuzz_support.h"

#include "cloud/realtime_socket.h"

#include <QJsonArray>
#include <QJsonDocument>

TT_FUZZ_QUIET_QT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tt;
    // The socket hands over text: bytes that are not UTF-8 never arrive.
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<RealtimeMessage> message = parseRealtimeMessage(text);
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const bool fiveParts = document.isArray() && document.array().size() == 5;
    fuzz::require(message.has_value() == fiveParts, "a message read although it is no array of five, or the reverse");
    if (message) {
        const QJsonArray parts = document.array();
        fuzz::require(message->topic == parts.at(2).toString() && message->event == parts.at(3).toString()
                          && message->payload == parts.at(4).toObject(),
                      "a message's members read differently", text);
        (void)message->payload.value(QStringLiteral("status")).toString();
    }
    return 0;
}
