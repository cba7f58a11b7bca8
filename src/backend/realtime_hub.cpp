/*
 * Pushes database changes to WebSocket clients that speak the Phoenix message format. upgrade()
 * vets a connection and hands it to the WebSocket server; onMessage() then serves joins, leaves,
 * token renewals and heartbeats. Changes come from a PostgreSQL listen connection:
 * readNotifications() parses them, deliver() queues them, and drainChanges() sends a batch after
 * the sessions concerned have been checked in the database. These paths share clients_, which can
 * change during a co_await, so entries are looked up afresh afterwards. Nothing arrives until
 * startListening() has been called, and after a lost connection listen() is retried on a timer.
 */
#include "backend/realtime_hub.h"

#include "backend/crypto.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <libpq-fe.h>

namespace tt::backend {

namespace {

// Beats at 25, 50 and 75 seconds fit into the window, so a single late or lost one does not close
// the socket.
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
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QWebSocket* socket = server_->nextPendingConnection()) {
            socket->setParent(this);
            socket->setMaxAllowedIncomingMessageSize(quint64(kMessageLimit));
            socket->setMaxAllowedIncomingFrameSize(quint64(kMessageLimit));
            Client& client = clients_[socket];
            // The timer is a child of the socket and goes with it, so the entry in clients_ needs
            // no clean-up of its own.
            client.idle = new QTimer(socket);
            client.idle->setSingleShot(true);
            client.idle->start(kIdleTimeoutMs);
            connect(client.idle, &QTimer::timeout, socket, [socket] { socket->close(QWebSocketProtocol::CloseCodeGoingAway); });
            connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) { onMessage(socket, text); });
            connect(socket, &QWebSocket::binaryMessageReceived, socket,
                    [socket] { socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported); });
            // The entry goes at once, but the socket is still emitting this signal, so its
            // deletion is left to the event loop. Until then a coroutine's QPointer to it stays
            // set, which is why confirmJoin() also looks in clients_.
            connect(socket, &QWebSocket::disconnected, this, [this, socket] {
                clients_.erase(socket);
                socket->deleteLater();
            });
        }
    });
    reconnect_ = new QTimer(this);
    // Single shot: listen() starts the timer again after each failed attempt, so attempts do not
    // overlap.
    reconnect_->setSingleShot(true);
    reconnect_->setInterval(1000);
    connect(reconnect_, &QTimer::timeout, this, &RealtimeHub::listen);
}

RealtimeHub::~RealtimeHub()
{
    stop();
}

// A returned response means the request was refused and the caller has to send it. An empty result
// means the WebSocket server has taken the socket over, and the caller must not write to it any
// more.
std::optional<HttpResponse> RealtimeHub::upgrade(QTcpSocket* socket, const HttpRequest& head)
{
    if (head.path != QLatin1String("/realtime/v1/websocket")) {
        return HttpResponse::json(404, QJsonObject{{QStringLiteral("message"), QStringLiteral("Not found")}});
    }
    const QByteArray key = context_->publishableKey.toUtf8();
    // Both compared every time, so that which of them was given does not
    // show in the time either.
    const bool inQuery = crypto::constantTimeEquals(head.queryValue(QStringLiteral("apikey")).toUtf8(), key);
    const bool inHeader = crypto::constantTimeEquals(head.header("apikey"), key);
    if (!inQuery && !inHeader) {
        return HttpResponse::json(401, QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid API key")}});
    }
    // Asked after the key, so that only holders of the key learn about the load. After stop() the
    // answer is the same, and no new client gets in.
    if (int(clients_.size()) >= kConnectionLimit || stopped_) {
        return HttpResponse::json(503, QJsonObject{{QStringLiteral("message"), QStringLiteral("Too many realtime connections")}});
    }
    server_->handleConnection(socket);
    return std::nullopt;
}

// Messages are arrays of five: join reference, reference, topic, event, payload. A heartbeat with
// reference "7" is answered with [null,"7","phoenix","phx_reply",{"response":{},"status":"ok"}].
// Messages that answer no request carry a null reference.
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
    // Restarted before the text is parsed, so a malformed message also counts as a sign of life.
    client.idle->start(kIdleTimeoutMs);
    // Text that is not JSON, or not an array, becomes an empty array and fails the size test
    // below.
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
            // A session signed out while no change came still loses its
            // feed within a heartbeat.
            recheckSessions(socket);
        }
        return;
    }
    if (event == QLatin1String("phx_join")) {
        if (!topic.startsWith(QLatin1String("realtime:")) || topic.size() > 200) {
            send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
                 reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("Unknown topic")}}));
            return;
        }
        // A topic that is already joined may be joined again at the limit, because the new channel
        // replaces the old one and the count stays the same.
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
        channel.sessionID = check.caller.sessionID;
        // Only the authenticated role has its session looked up in the database. Channels of other
        // roles count as confirmed from the start and get their reply at once.
        channel.confirmed = check.caller.role != Caller::Role::authenticated;
        // A token without a numeric exp gives 0, which sendChange() treats as expired.
        channel.expiresAt = qint64(check.caller.claims.value(QStringLiteral("exp")).toDouble());
        QJsonArray confirmed;
        const QJsonArray wanted = payload.value(QStringLiteral("config")).toObject().value(QStringLiteral("postgres_changes")).toArray();
        for (const QJsonValue& item : wanted) {
            const QJsonObject change = item.toObject();
            // The counter belongs to the hub, so ids are not shared between channels or clients. A
            // subscription without an event gets "*", which matches all types.
            Subscription subscription{nextSubscription_++, change.value(QStringLiteral("event")).toString(QStringLiteral("*")),
                                      change.value(QStringLiteral("schema")).toString(), change.value(QStringLiteral("table")).toString()};
            // The seventeenth and later ones are left out of the reply too, so the client can see
            // from it which were accepted.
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
        const bool needsCheck = !channel.confirmed;
        // Stored before the session check, because confirmJoin() reads the channel from here.
        // Until it is confirmed, sendChange() passes it over.
        client.channels[topic] = channel;
        if (needsCheck) {
            // The task is not awaited: QCoro runs it at once up to its first suspension, and it
            // sends the reply itself when the check is done.
            confirmJoin(socket, topic, joinRef, ref, confirmed);
        } else {
            send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
                 reply(QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), confirmed}}));
        }
        return;
    }
    // The events below need a joined channel.
    auto channel = client.channels.find(topic);
    if (channel == client.channels.end()) {
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"),
             reply(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("unmatched topic")}}));
        return;
    }
    if (event == QLatin1String("phx_leave")) {
        // If the session check of this join is still running, confirmJoin() finds the channel gone
        // and sends nothing.
        client.channels.erase(channel);
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"), reply(QStringLiteral("ok"), {}));
    } else if (event == QLatin1String("access_token")) {
        // A renewal gets no reply. When the token is refused, the old expiry stays, and the
        // channel falls silent once that has passed.
        const CallerCheck check = callerOf(*context_, payload.value(QStringLiteral("access_token")).toString());
        // A token of another account never takes over a channel.
        if (!check.problem && check.caller.userID == channel->second.userID) {
            channel->second.expiresAt = qint64(check.caller.claims.value(QStringLiteral("exp")).toDouble());
            // The session of the newest token is the one asked about from
            // now on.
            channel->second.sessionID = check.caller.sessionID;
        }
    }
}

// Returns those of the given sessions that are still active. An empty set means that none is,
// while nullopt means that the check itself failed; callers must keep the two apart, as only the
// first may close channels.
QCoro::Task<std::optional<std::set<QString>>> RealtimeHub::activeSessions(std::set<QString> sessions)
{
    if (sessions.empty()) {
        co_return std::set<QString>{};
    }
    QStringList list(sessions.begin(), sessions.end());
    // Builds a PostgreSQL array literal such as {a,b}, sent as the one parameter of the query. An
    // entry that is not a uuid makes the cast fail for the whole list, which ends in nullopt.
    const QByteArray array = QByteArrayLiteral("{") + list.join(QLatin1Char(',')).toUtf8() + QByteArrayLiteral("}");
    // Copied to a local because the worker and the code after the co_await must not reach through
    // this.
    BackendContext* context = context_;
    // The function the REST side asks, as the same role.
    auto work = [context, array] {
        // The lease is taken and the query run on a database thread, so the event loop goes on
        // meanwhile. The lambda touches only its two captured copies, not the hub.
        auto lease = context->api->acquire();
        const Result found = lease->exec(QStringLiteral("select s::text from unnest($1::uuid[]) s where local_backend.session_active(s)"), {array});
        std::set<QString> active;
        for (int row = 0; row < found.rows(); ++row) {
            active.insert(found.text(row, 0));
        }
        return active;
    };
    try {
        co_return co_await runBlocking(context->databaseThreads, std::move(work));
    } catch (const std::exception& error) {
        // The context outlives the hub, which may be gone by now.
        context->log(QStringLiteral("realtime: sessions could not be checked: ") + QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

// Needs both sets: a session that was not asked about is missing from active as well, yet has not
// ended. With checked {A, B} and active {A}, channels of B are closed and those of C stay.
// Unconfirmed channels are left to confirmJoin().
void RealtimeHub::closeEnded(const std::set<QString>& checked, const std::set<QString>& active)
{
    for (auto& [socket, client] : clients_) {
        for (auto it = client.channels.begin(); it != client.channels.end();) {
            const Channel& channel = it->second;
            if (channel.confirmed && checked.contains(channel.sessionID) && !active.contains(channel.sessionID)) {
                // Sent before the erase, which would destroy the topic and join reference used
                // here.
                send(socket, channel.joinRef, QJsonValue::Null, it->first, QStringLiteral("phx_close"), {});
                it = client.channels.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Topic, references and the confirmed list are taken by value, since the coroutine outlives the
// call in onMessage() that supplied them.
QCoro::Task<void> RealtimeHub::confirmJoin(QWebSocket* socket, QString topic, QJsonValue joinRef, QJsonValue ref, QJsonArray confirmed)
{
    // The hub and the socket can both be deleted during the co_await; these pointers turn null
    // then.
    QPointer<RealtimeHub> self(this);
    QPointer<QWebSocket> alive(socket);
    // at() finds its entries because onMessage() has just stored the channel and nothing is
    // suspended before this line.
    const QString session = clients_.at(socket).channels.at(topic).sessionID;
    std::set<QString> asked{session};
    const std::optional<std::set<QString>> active = co_await activeSessions(std::move(asked));
    if (!self || !alive) {
        co_return;
    }
    auto client = clients_.find(socket);
    if (client == clients_.end()) {
        co_return;
    }
    auto channel = client->second.channels.find(topic);
    // Left, or joined again, while the session was looked up: that other
    // join is answered by its own check.
    if (channel == client->second.channels.end() || channel->second.confirmed || channel->second.joinRef != joinRef) {
        co_return;
    }
    // A failed check refuses the join just as an ended session does; only the reason differs, so
    // the client can tell that trying again may help.
    if (!active || !active->contains(session)) {
        client->second.channels.erase(channel);
        const QString reason = active ? QStringLiteral("Invalid token: JWT session has ended") : QStringLiteral("Unable to check the session");
        send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"), reply(QStringLiteral("error"), {{QStringLiteral("reason"), reason}}));
        co_return;
    }
    // From here on sendChange() considers the channel. Changes delivered while the check ran are
    // not sent later.
    channel->second.confirmed = true;
    send(socket, joinRef, ref, topic, QStringLiteral("phx_reply"), reply(QStringLiteral("ok"), {{QStringLiteral("postgres_changes"), confirmed}}));
}

QCoro::Task<void> RealtimeHub::recheckSessions(QWebSocket* socket)
{
    auto client = clients_.find(socket);
    if (client == clients_.end()) {
        co_return;
    }
    std::set<QString> sessions;
    for (const auto& [topic, channel] : client->second.channels) {
        // Unconfirmed channels have their own check under way, and a channel without a session has
        // nothing to ask about.
        if (channel.confirmed && !channel.sessionID.isEmpty()) {
            sessions.insert(channel.sessionID);
        }
    }
    if (sessions.empty()) {
        co_return;
    }
    QPointer<RealtimeHub> self(this);
    // Passed as a copy, because closeEnded() needs to know afterwards what was asked.
    const std::optional<std::set<QString>> active = co_await activeSessions(sessions);
    // After a failed check the channels stay open and the next heartbeat asks again. closeEnded()
    // walks over all clients, so another socket with the same ended session loses its channel as
    // well.
    if (self && active) {
        closeEnded(sessions, *active);
    }
}

// Starts a drain only when none is running. Otherwise the running one picks the change up, which
// keeps the changes in order and the session checks one at a time.
void RealtimeHub::deliver(const QJsonObject& change)
{
    pendingChanges_.push_back(change);
    if (!delivering_) {
        drainChanges();
    }
}

QCoro::Task<void> RealtimeHub::drainChanges()
{
    QPointer<RealtimeHub> self(this);
    // Set before the first suspension, so that a deliver() during the check only queues.
    delivering_ = true;
    while (!pendingChanges_.empty()) {
        std::vector<QJsonObject> batch;
        // Changes that arrive during the check gather in the emptied queue. If three come while
        // the first is being checked, the next round handles all three with one query.
        batch.swap(pendingChanges_);
        std::set<QString> owners;
        for (const QJsonObject& change : batch) {
            owners.insert(change.value(QStringLiteral("owner")).toString());
        }
        std::set<QString> sessions;
        for (const auto& [socket, client] : clients_) {
            for (const auto& [topic, channel] : client.channels) {
                // Only sessions of users who own a change in this batch are asked about. When
                // there are none, activeSessions() answers without a query.
                if (channel.confirmed && !channel.sessionID.isEmpty() && owners.contains(channel.userID)) {
                    sessions.insert(channel.sessionID);
                }
            }
        }
        // The hub may be gone when this resumes, so self is tested before any member is touched.
        // The batch is a local and stays valid.
        const std::optional<std::set<QString>> active = co_await activeSessions(sessions);
        if (!self) {
            co_return;
        }
        if (!active) {
            // Nothing is sent that could not be checked.
            continue;
        }
        closeEnded(sessions, *active);
        for (const QJsonObject& change : batch) {
            sendChange(change, *active);
        }
    }
    // Nothing is suspended between the last test of the queue and this line, so no change can slip
    // in unnoticed.
    delivering_ = false;
}

void RealtimeHub::sendChange(const QJsonObject& change, const std::set<QString>& active)
{
    const QString owner = change.value(QStringLiteral("owner")).toString();
    const QString schema = change.value(QStringLiteral("schema")).toString();
    const QString table = change.value(QStringLiteral("table")).toString();
    const QString type = change.value(QStringLiteral("type")).toString();
    // A notification that is not a JSON object arrives here as an empty object and ends here. An
    // empty owner would also equal the user id of a channel that has none.
    if (owner.isEmpty()) {
        return;
    }
    const qint64 now = nowSeconds();
    const QString commitTime = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    for (auto& [socket, client] : clients_) {
        for (auto& [topic, channel] : client.channels) {
            // An expired token receives nothing until the client renews it.
            // So is a channel whose session this check did not ask about (it
            // joined, or changed its token, while the check ran): the next
            // change asks about it.
            if (!channel.confirmed || channel.userID != owner || channel.expiresAt <= now || !active.contains(channel.sessionID)) {
                continue;
            }
            // One message per channel names all its matching subscriptions. With 4 on "*" and 5 on
            // "INSERT" for the same table, an insert gives [4,5] and an update gives [4].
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
            // Of the row only its id is sent. It goes into old_record for a DELETE and into record
            // for other types.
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
    // A failed first attempt is not reported to the caller; it is logged or simply tried again a
    // second later.
    listen();
}

void RealtimeHub::listen()
{
    if (stopped_) {
        return;
    }
    // The notifier watches the connection's descriptor, so it has to go before PQfinish() closes
    // that.
    if (listener_ != nullptr) {
        delete notifier_;
        notifier_ = nullptr;
        PQfinish(listener_);
        listener_ = nullptr;
    }
    // Blocks this thread until the attempt has ended. Even a failed attempt normally returns an
    // object, which holds the error text and must be released with PQfinish().
    listener_ = PQconnectdb(listenConninfo_.constData());
    if (PQstatus(listener_) != CONNECTION_OK) {
        context_->log(QStringLiteral("realtime: the database is not reachable: ") + QString::fromUtf8(PQerrorMessage(listener_)).trimmed());
        PQfinish(listener_);
        listener_ = nullptr;
        reconnect_->start();
        return;
    }
    // The server forgets a listen together with its connection, so it is issued anew for each one.
    // Notifications sent while no connection was listening are not delivered later.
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
        // This runs inside the notifier's own signal, so it is not deleted directly. It is
        // disabled first, because PQfinish() closes its descriptor before the event loop gets to
        // the deletion.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
        PQfinish(listener_);
        listener_ = nullptr;
        reconnect_->start();
        return;
    }
    // One wake-up can bring several notifications, and the socket need not become readable again
    // for those already read in, so all are taken now.
    while (PGnotify* notification = PQnotifies(listener_)) {
        const QJsonObject change = QJsonDocument::fromJson(QByteArray(notification->extra)).object();
        // The payload has been copied and parsed by now; it lives in the same block that is freed
        // here.
        PQfreemem(notification);
        deliver(change);
    }
}

void RealtimeHub::stop()
{
    // Set first, so that listen() returns at once if anything still calls it and upgrade() turns
    // new clients away.
    stopped_ = true;
    reconnect_->stop();
    delete notifier_;
    notifier_ = nullptr;
    if (listener_ != nullptr) {
        PQfinish(listener_);
        listener_ = nullptr;
    }
    // A copy, because abort() can emit disconnected straight away, and that handler erases the
    // entry from clients_ in the middle of the loop.
    const auto clients = clients_;
    for (const auto& entry : clients) {
        entry.first->abort();
    }
    server_->close();
}

} // namespace tt::backend
