#include "backend/realtime_hub.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <libpq-fe.h>

namespace tt::backend {

namespace {

constexpr int kIdleTimeoutMs = 90000; // clients beat every 25 s

QJsonObject reply(const QString& status, const QJsonObject& response)
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("response"), response}};
}

} // namespace

RealtimeHub::RealtimeHub(BackendContext* context, QByteArray listenConninfo, QObject* parent)
    : QObject(parent), context_(context), listenConninfo_(std::move(listenConninfo)),
      server_(new QWebSocketServer(QStringLiteral("tacktrove-backend"), QWebSocketServer::NonSecureMode, this))
{
    server_->setHandshakeTimeout(std::chrono::seconds(10));
    connect(server_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            socket->setMaxAllowedIncomingMessageSize(quint64(kMessageLimit));
            socket->setMaxAllowedIncomingFrameSize(quint64(kMessageLimit));
            Client& client = clients_[socket];
            client.idle = new QTimer(socket);
            client.idle->setSingleShot(true);
            client.idle->start(kIdleTimeoutMs);
            connect(client.idle, &QTimer::timeout, socket, [socket] { socket->close(QWebSocketProtocol::CloseCodeGoingAway); });
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) { onMessage(socket, text); });
            connect(socket, &QWebSocket::binaryMessageReceived, socket,
                    [socket] { socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                clients_.erase(socket);
                socket->deleteLater();
            });
        }
    });
    reconnect_ = new QTimer(this);
    reconnect_->setSingleShot(true);
    reconnect_->setInterval(1000);
    connect(reconnect_, &QTimer::timeout, this, &RealtimeHub::listen);
}

RealtimeHub::~RealtimeHub()
{
    stop();
}

std::optional<HttpResponse> RealtimeHub::upgrade(QTcpSocket* socket, const HttpRequest& head)
{
    if (head.path != QLatin1String("/realtime/v1/websocket")) {
        return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}});
    }
    if (head.queryValue(QStringLiteral("apikey")) != context_->publishableKey
        && QString::fromUtf8(head.header("apikey")) != context_->publishableKey) {
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    }
    if (int(clients_.size()) >= kConnectionLimit || stopped_) {
        return HttpResponse::json(503, QJsonObject{{QStringLiteral("message"), QStringLiteral("Too many realtime connections")}});
    }
    server_->handleConnection(socket);
    return std::nullopt;
}

void RealtimeHub::send(QWebSocket* socket, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic, const QString& event,
                       const QJsonObject& payload)
{
    const QJsonArray message{joinRef, ref, topic, event, payload};
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void RealtimeHub::onMessage(QWebSocket* socket, const QString& text)
{
    auto found = clients_.find(socket);
    if (found == clients_.end()) {
        return;
    }
    Client& client = found->second;
    client.idle->start(kIdleTimeoutMs);
    const QJsonArray parts = QJsonDocument::fromJson(text.toUtf8()).array();
    if (parts.size() != 5 || !parts.at(2).isString() || !parts.at(3).isString() || !parts.at(4).isObject()) {
        // Not a Phoenix message: nothing sensible can be answered.
        return;
    }
    const QJsonValue joinRef = parts.at(0);
    const QJsonValue ref = parts.at(1);
    const QString topic = parts.at(2).toString();
    const QString event = parts.at(3).toString();
    const QJsonObject payload = parts.at(4).toObject();
    if (topic == QLatin1String("phoenix")) {
        if (event == QLatin1String("heartbeat")) {
            send(socket, QJsonValue::Null, ref, topic, QStringLiteral("phx_reply"), reply(QStringLiteral("ok"), {}));
        }
        return;
    }
    if (event == QLatin1String("phx_join")) {
        if (!topic.startsWith(QLatin1String("realtime:")) || topic.size() > 200) {
            send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
                 reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("Unknown topic")}}));
            return;
        }
        if (!client.channels.contains(topic) && int(client.channels.size()) >= kChannelLimit) {
            send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
                 reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("Too many channels")}}));
            return;
        }
        const CallerCheck check = callerOf(*context_, payload.value(QStringLiteral("access_token")).toString());
        if (check.problem) {
            send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
                 reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("Invalid token: ") + *check.problem}}));
            return;
        }
        Channel channel;
        channel.joinRef = joinRef;
        channel.userID = check.caller.userID;
        channel.expiresAt = qint64(check.caller.claims.value(QStringLiteral("exp")).toDouble());
        QJsonArray confirmed;
        const QJsonArray wanted = payload.value(QStringLiteral("config")).toObject().value(QStringLiteral("postgres_changes")).toArray();
        for (const QJsonValue& item : wanted) {
            const QJsonObject change = item.toObject();
            Subscription subscription{nextSubscription_++, change.value(QStringLiteral("event")).toString(QStringLiteral("*")),
                                      change.value(QStringLiteral("schema")).toString(), change.value(QStringLiteral("table")).toString()};
            if (channel.subscriptions.size() >= 16) {
                break;
            }
            channel.subscriptions.push_back(subscription);
            confirmed.append(QJsonObject{{QStringLiteral("id"), subscription.id},
                                         {QStringLiteral("event"), subscription.event},
                                         {QStringLiteral("schema"), subscription.schema},
                                         {QStringLiteral("table"), subscription.table},
                                         {QStringLiteral("filter"), change.value(QStringLiteral("filter")).toString()}});
        }
        client.channels[topic] = channel;
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
             reply(QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), confirmed}}));
        return;
    }
    auto channel = client.channels.find(topic);
    if (channel == client.channels.end()) {
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
             reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("unmatched topic")}}));
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        client.channels.erase(channel);
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"), reply(QStringLiteral("ok"), {}));
    } else if (event == QLatin1String("access_token")) {
        const CallerCheck check = callerOf(*context_, payload.value(QStringLiteral("access_token")).toString());
        // A token of another account never takes over a channel.
        if (!check.problem && check.caller.userID == channel->second.userID) {
            channel->second.expiresAt = qint64(check.caller.claims.value(QStringLiteral("exp")).toDouble());
        }
    }
}

void RealtimeHub::deliver(const QJsonObject& change)
{
    const QString owner = change.value(QStringLiteral("owner")).toString();
    const QString schema = change.value(QStringLiteral("schema")).toString();
    const QString table = change.value(QStringLiteral("table")).toString();
    const QString type = change.value(QStringLiteral("type")).toString();
    if (owner.isEmpty()) {
        return;
    }
    const qint64 now = nowSeconds();
    const QString commitTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (auto& [socket, client] : clients_) {
        for (auto& [topic, channel] : client.channels) {
            // An expired token receives nothing until the client renews it.
            if (channel.userID != owner || channel.expiresAt <= now) {
                continue;
            }
            QJsonArray ids;
            for (const Subscription& subscription : channel.subscriptions) {
                if (subscription.schema == schema && subscription.table == table
                    && (subscription.event == QLatin1String("*") || subscription.event.compare(type, Qt::CaseInsensitive) == 0)) {
                    ids.append(subscription.id);
                }
            }
            if (ids.isEmpty()) {
                continue;
            }
            const QJsonObject record{{QStringLiteral("id"), change.value(QStringLiteral("id"))}};
            const QJsonObject data{{QStringLiteral("schema"), schema},
                                   {QStringLiteral("table"), table},
                                   {QStringLiteral("commit_timestamp"), commitTime},
                                   {QStringLiteral("type"), type},
                                   {QStringLiteral("record"), type == QLatin1String("DELETE") ? QJsonObject{} : record},
                                   {QStringLiteral("old_record"), type == QLatin1String("DELETE") ? record : QJsonObject{}},
                                   {QStringLiteral("errors"), QJsonValue()}};
            send(socket, channel.joinRef, QJsonValue::Null, topic, QStringLiteral("postgres_changes"),
                 {{QStringLiteral("ids"), ids}, {QStringLiteral("data"), data}});
        }
    }
}

void RealtimeHub::startListening()
{
    stopped_ = false;
    listen();
}

void RealtimeHub::listen()
{
    if (stopped_) {
        return;
    }
    if (listener_ != nullptr) {
        delete notifier_;
        notifier_ = nullptr;
        PQfinish(listener_);
        listener_ = nullptr;
    }
    listener_ = PQconnectdb(listenConninfo_.constData());
    if (PQstatus(listener_) != CONNECTION_OK) {
        context_->log(QStringLiteral("realtime: the database is not reachable: ") + QString::fromUtf8(PQerrorMessage(listener_)).trimmed());
        PQfinish(listener_);
        listener_ = nullptr;
        reconnect_->start();
        return;
    }
    PGresult* result = PQexec(listener_, "listen local_realtime");
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!ok) {
        PQfinish(listener_);
        listener_ = nullptr;
        reconnect_->start();
        return;
    }
    notifier_ = new QSocketNotifier(PQsocket(listener_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &RealtimeHub::readNotifications);
}

void RealtimeHub::readNotifications()
{
    if (listener_ == nullptr) {
        return;
    }
    if (PQconsumeInput(listener_) == 0) {
        context_->log(QStringLiteral("realtime: the connection to the database broke; making it again"));
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
        PQfinish(listener_);
        listener_ = nullptr;
        reconnect_->start();
        return;
    }
    while (PGnotify* notification = PQnotifies(listener_)) {
        const QJsonObject change = QJsonDocument::fromJson(QByteArray(notification->extra)).object();
        PQfreemem(notification);
        deliver(change);
    }
}

void RealtimeHub::stop()
{
    stopped_ = true;
    reconnect_->stop();
    delete notifier_;
    notifier_ = nullptr;
    if (listener_ != nullptr) {
        PQfinish(listener_);
        listener_ = nullptr;
    }
    const auto clients = clients_;
    for (const auto& entry : clients) {
        entry.first->abort();
    }
    server_->close();
}

} // namespace tt::backend
