#pragma once

// The local backend's HTTP server on a thread of its own, judging heads as
// the backend does, so that a test's or benchmark's clients may block.
// Header-only: the support library links none of the backend.

#include "backend/context.h"
#include "backend/http_server.h"

#include <QJsonObject>
#include <QThread>

#include <optional>

namespace tt::test {

class BackendServerThread {
public:
    // Answers every request it lets through with 200 {"ok": true}.
    static QCoro::Task<backend::HttpResponse> answerOk(backend::HttpRequest)
    {
        co_return backend::HttpResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}});
    }

    BackendServerThread(const QString& publishableKey, backend::HttpServer::Handler handler = &answerOk)
    {
        context_.publishableKey = publishableKey;
        anchor_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            &anchor_,
            [this, handler = std::move(handler)] {
                server_ = new backend::HttpServer(handler, [](QTcpSocket*, const backend::HttpRequest&) {
                    return std::optional(backend::HttpResponse::empty(404));
                });
                server_->setHeadCheck([this](const backend::HttpRequest& head) { return backend::checkHead(context_, head); });
                port_ = server_->listen(0) ? server_->port() : 0;
            },
            Qt::BlockingQueuedConnection);
    }
    ~BackendServerThread()
    {
        QMetaObject::invokeMethod(&anchor_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    BackendServerThread(const BackendServerThread&) = delete;
    BackendServerThread& operator=(const BackendServerThread&) = delete;

    // 0 when the server could not listen.
    quint16 port() const { return port_; }

private:
    backend::BackendContext context_;
    QThread thread_;
    QObject anchor_;
    backend::HttpServer* server_ = nullptr;
    quint16 port_ = 0;
};

} // namespace tt::test
