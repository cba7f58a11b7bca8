#pragma once

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "core/http/place_sharing.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <sys/types.h>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace tt::backend {

class PeerTaggingServer;

struct HttpRequest {
    QByteArray method;
    QString path;
    QList<QPair<QString, QString>> query; // decoded, in order
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool hasQuery(const QString& name) const;
    QString queryValue(const QString& name) const;
    // The token after "Bearer " in Authorization; empty when there is none.
    QString bearer() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(int status, const QJsonValue& value);
    static HttpResponse rawJson(int status, QByteArray body);
    static HttpResponse redirect(const QString& location);
    static HttpResponse empty(int status);
};

// What the server learns of a request from its head alone, before it reads
// any of the body.
struct HeadVerdict {
    // The request carries the project's key. Its connection is trusted from
    // then on: any local process can connect, only the application has the
    // key. A request without it may have no body.
    bool keyed = true;
    // The most body its route takes; a longer one is refused from the head.
    qsizetype bodyLimit = 4 * 1024 * 1024;
};
using HeadCheck = std::function<HeadVerdict(const HttpRequest& head)>;

// HTTP/1.1 on 127.0.0.1 with keep-alive, for the backend's few routes. It
// protects itself from its clients: a head of at most 16 KiB within 10 s, a
// body no longer than its route takes within 30 s, read only once the head
// has been checked. A connection is untrusted until a request on it carries
// the key: untrusted ones share 16 places, the oldest idle one of the user
// holding the most of them giving its place to a newcomer (no user holds
// more than 12 that have not sent a whole head), and idle ones close after
// 5 s; trusted ones have 128 places of their own and close after 60 s idle.
// A WebSocket upgrade is handed over whole, before any of its bytes are read.
class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;
    // Takes the socket of an upgrade request (its handshake still unread)
    // and returns true, or returns an answer and leaves it.
    using UpgradeHandler = std::function<std::optional<HttpResponse>(QTcpSocket*, const HttpRequest&)>;

    static constexpr qsizetype kHeadLimit = 16 * 1024;
    static constexpr qsizetype kBodyLimit = 4 * 1024 * 1024;
    static constexpr int kConnectionLimit = 128;
    static constexpr int kUntrustedConnectionLimit = 16;
    // Untrusted connections of one user that have not sent a whole head.
    static constexpr int kFreshPerPeer = 12;

    HttpServer(Handler handler, UpgradeHandler upgrade, QObject* parent = nullptr);
    ~HttpServer() override;

    // 0 asks the system for a free port.
    bool listen(quint16 port);
    quint16 port() const;
    void close();

    // How heads are judged; until this is called every request counts as
    // keyed and may carry a body of kBodyLimit.
    void setHeadCheck(HeadCheck check);
    // Where a request that failed without an answer of its own is told.
    void setFailureLog(std::function<void(const QString&)> log);

private:
    struct Connection {
        QByteArray buffer;
        bool fresh = true;
        bool busy = false;
        bool closing = false;
        bool trusted = false;
        enum class Wait { head, body, idle, none } wait = Wait::head;
        // The whole of the request at the front of the buffer once its head
        // has been let through: no more than that is read off the socket.
        qsizetype expected = 0;
        // When it last began to wait for a request, to find the oldest.
        quint64 waitingSince = 0;
        QTimer* timer = nullptr;
        // The user whose program is at the other end.
        uid_t peer = uid_t(-1);
    };
    void accept();
    int freshOf(uid_t peer) const;
    // The connections that may give way to a newcomer, and their claims.
    std::vector<http::PlaceHolder<QTcpSocket*>> placeHolders() const;
    bool makeRoomForUntrusted(uid_t newcomer);
    bool makeRoomAmong(uid_t peer);
    // Closes the chosen connection, if any; whether one was.
    bool giveWay(std::optional<QTcpSocket*> chosen);
    void onReadyRead(QTcpSocket* socket);
    void pump(QTcpSocket* socket);
    void process(QTcpSocket* socket);
    QCoro::Task<void> dispatch(QTcpSocket* socket, HttpRequest request, bool keepAlive);
    void write(QTcpSocket* socket, const HttpResponse& response, bool keepAlive);
    void fail(QTcpSocket* socket, int status, const char* message);
    void forget(QTcpSocket* socket);

    Handler handler_;
    UpgradeHandler upgrade_;
    PeerTaggingServer* server_ = nullptr;
    HeadCheck headCheck_;
    std::function<void(const QString&)> failureLog_;
    std::map<QTcpSocket*, Connection> connections_;
    quint64 clock_ = 0;
};

// The request line and headers of `head` (the bytes before CR LF CR LF);
// nothing when they cannot be read.
std::optional<HttpRequest> parseHead(const QByteArray& head, qint64* contentLength);

// What the bytes at the front of a connection's buffer hold: the server
// reads requests one after the other out of the same buffer.
struct RequestFrame {
    enum class Status {
        partialHead, // the head has not ended yet
        partialBody, // the head is good, its body has not all arrived
        complete,    // `request` holds the request and its body
        refused,     // answer `refusal` with `message` and close
    };
    Status status = Status::partialHead;
    std::optional<HttpRequest> request;
    // The bytes the complete request took from the front of the buffer.
    qsizetype size = 0;
    // Once the head is read: the bytes of the whole request, and whether
    // it carried the key.
    qsizetype expected = 0;
    bool keyed = false;
    // The client may send another request on the connection after this one.
    bool keepAlive = false;
    int refusal = 0;
    const char* message = nullptr;
};
// Without `check`, as if every head carried the key.
RequestFrame frameRequest(const QByteArray& buffer, const HeadCheck& check = {});

} // namespace tt::backend
