#pragma once

#include "backend/context.h"
#include "backend/http_server.h"

#include <QJsonArray>
#include <QObject>
#include <map>
#include <set>
#include <vector>

class QSocketNotifier;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace tt::backend {

// The realtime side: Phoenix channels (protocol version 2) over WebSockets
// at /realtime/v1/websocket, with postgres-change subscriptions. Changes
// come from the database's notifications; each goes only to the channels of
// the account that owns the changed row, and only while the session of the
// channel's token is still signed in: a join is answered once the session
// was found active, every change asks again before it goes out, and so
// does every heartbeat; a channel whose session ended is closed.
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectionLimit = 64;
    static constexpr int kChannelLimit = 32;
    static constexpr qint64 kMessageLimit = 64 * 1024;

    RealtimeHub(BackendContext* context, QByteArray listenConninfo, QObject* parent = nullptr);
    ~RealtimeHub() override;

    // For the HTTP server: takes an upgrade to the realtime path with the
    // right key, or answers why not.
    std::optional<HttpResponse> upgrade(QTcpSocket* socket, const HttpRequest& head);

    void startListening();
    void stop();

    // One postgres change, as the database announced it. Goes out once the
    // sessions of the channels it is for were checked, in the order the
    // changes came.
    void deliver(const QJsonObject& change);

private:
    struct Subscription {
        int id;
        QString event;
        QString schema;
        QString table;
    };
    struct Channel {
        QJsonValue joinRef;
        QString userID;    // empty for the anonymous role
        QString sessionID; // empty for the anonymous role
        qint64 expiresAt = 0;
        // False until the join's session was found active; nothing is
        // delivered before.
        bool confirmed = true;
        std::vector<Subscription> subscriptions;
    };
    struct Client {
        std::map<QString, Channel> channels; // by topic
        QTimer* idle = nullptr;
    };

    void onMessage(QWebSocket* socket, const QString& text);
    void send(QWebSocket* socket, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic, const QString& event,
              const QJsonObject& payload);
    void listen();
    void readNotifications();

    QCoro::Task<void> confirmJoin(QWebSocket* socket, QString topic, QJsonValue joinRef, QJsonValue ref, QJsonArray confirmed);
    QCoro::Task<void> drainChanges();
    QCoro::Task<void> recheckSessions(QWebSocket* socket);
    // Which of `sessions` are still signed in; nothing when the database
    // could not tell.
    QCoro::Task<std::optional<std::set<QString>>> activeSessions(std::set<QString> sessions);
    // Closes the channels whose session was among `checked` and not found
    // in `active`.
    void closeEnded(const std::set<QString>& checked, const std::set<QString>& active);
    // To the channels of the change's owner whose session is in `active`.
    void sendChange(const QJsonObject& change, const std::set<QString>& active);

    BackendContext* context_;
    QByteArray listenConninfo_;
    QWebSocketServer* server_;
    std::map<QWebSocket*, Client> clients_;
    pg_conn* listener_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* reconnect_ = nullptr;
    int nextSubscription_ = 1;
    bool stopped_ = false;
    std::vector<QJsonObject> pendingChanges_;
    bool delivering_ = false;
};

} // namespace tt::backend
