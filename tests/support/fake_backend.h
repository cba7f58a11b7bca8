#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tt::test {

struct FakeHttpRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    QJsonObject json() const;
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // The token after "Bearer " in the Authorization header.
    QString bearer() const;
    QString queryValue(const QString& name) const { return query.queryItemValue(name, QUrl::FullyDecoded); }
};

struct FakeHttpResponse {
    int status = 200;
    QByteArray body;
    // How long the answer takes to be written (a slow server).
    std::chrono::milliseconds delay{0};

    static FakeHttpResponse json(int status, const QJsonValue& value);
    static FakeHttpResponse error(int status, const QString& code, const QString& message);
    // No answer at all: the connection is closed once the request is read.
    static FakeHttpResponse hangUp() { return {0, {}}; }
    // No answer and no end: the connection stays open until the client
    // gives up.
    static FakeHttpResponse silence() { return {-1, {}}; }
};

// A loopback stand-in for the hosted backend: one port on 127.0.0.1 answers
// the HTTP routes the test registers and the realtime WebSocket at
// /realtime/v1/websocket (Phoenix protocol, version 2 array messages).
// Records every request and realtime message.
class FakeBackend : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    FakeBackend();
    ~FakeBackend() override;

    // "http://127.0.0.1:<port>"
    QString projectURL() const;

    // Connections are refused, as when nobody listens at the port, until
    // listenAgain() listens at the same port. What was taken stays open.
    void stopListening();
    void listenAgain();

    // Replaces the route's handler; unknown routes answer 404.
    void on(const QByteArray& method, const QString& path, Handler handler);

    std::vector<FakeHttpRequest> requests;
    std::vector<FakeHttpRequest> requestsTo(const QString& path) const;

    // Requests to `path` wait unanswered, so that a test can look at a
    // client while its call is in flight, until releaseHeld() answers each
    // through the route registered then and stops holding.
    void holdRequestsTo(const QString& path) { heldPaths_.insert(path); }
    int heldRequests() const { return int(held_.size()); }
    void releaseHeld();

    // ---- realtime ----
    enum class JoinAnswer { ok, error, silence };
    JoinAnswer joinAnswer = JoinAnswer::ok;
    // Realtime connections accepted so far; with `dropNewConnections` each is
    // closed again as soon as it is made.
    int realtimeConnections = 0;
    bool dropNewConnections = false;
    // Every message clients sent, as [join_ref, ref, topic, event, payload].
    std::vector<QJsonArray> realtimeMessages;
    std::vector<QJsonArray> realtimeMessagesOf(const QString& event) const;
    int joinedChannels() const { return int(joined_.size()); }
    // Sends one postgres change of the records table to every joined channel.
    void broadcastChange();
    // Closes every realtime connection from the server's side.
    void closeRealtimeConnections();

    // ---- helpers for answers ----
    static QJsonObject userJson(const QString& id, const std::optional<QString>& email, const QStringList& providers = {},
                                const QString& createdAt = QStringLiteral("2026-01-02T03:04:05.123456+00:00"));
    static QJsonObject sessionJson(const QString& accessToken, const QString& refreshToken, qint64 expiresIn, const QJsonObject& user);

Q_SIGNALS:
    void realtimeMessageReceived();

private:
    void onReadyRead(QTcpSocket* socket);
    void onWebSocket(QWebSocket* socket, const QString& message);
    void answer(QTcpSocket* socket, const FakeHttpRequest& request);

    QTcpServer* server_;
    quint16 port_ = 0;
    QWebSocketServer* webSockets_;
    std::map<std::pair<QByteArray, QString>, Handler> routes_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::set<QString> heldPaths_;
    std::vector<std::pair<QPointer<QTcpSocket>, FakeHttpRequest>> held_;
    struct Joined {
        QWebSocket* socket;
        QString topic;
        QJsonValue joinRef;
    };
    std::vector<Joined> joined_;
    std::vector<QWebSocket*> sockets_;
};

} // namespace tt::test
