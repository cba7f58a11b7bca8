/*
 * Runs a small HTTP responder on loopback for as long as the object lives. The constructor binds
 * and starts one accepting thread, which gives each connection its own thread; that thread
 * collects bytes until wholeMessage finds a full request, stores the body as a line, then replies.
 * All connections share one file descriptor under one lock, while a second lock guards the list of
 * open sockets that the destructor uses to wake blocked readers.
 */
#pragma once

// The least a server can do to answer a create durably: append the request's
// body to a file and fdatasync it before answering, one thread per
// connection. Benchmarks print its figures beside the program's, so that a
// create's cost reads against the price of the disk's flush alone.

#include "support/raw_http.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tt::bench {

class DurableAppendServer {
public:
    // Appends to `path`; listens on a free loopback port (port() is 0 when
    // it could not).
    explicit DurableAppendServer(const QString& path)
    {
        file_ = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed sin_port lets the kernel pick the port; getsockname then overwrites address
        // with the one chosen.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (file_ < 0 || listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptConnections(); });
    }

    ~DurableAppendServer()
    {
        stopping_ = true;
        // Wakes a blocked accept4, which then fails and ends the acceptor. It is joined first, so
        // no connection can be added after the loop below has run.
        if (listener_ >= 0)
            ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        {
            std::lock_guard guard(connectionsLock_);
            for (int fd : connections_)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Joined with connectionsLock_ released, since each serve takes it on its way out.
        for (std::thread& thread : threads_)
            thread.join();
        if (listener_ >= 0)
            ::close(listener_);
        if (file_ >= 0)
            ::close(file_);
    }

    quint16 port() const { return port_; }

private:
    void acceptConnections()
    {
        while (!stopping_) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard guard(connectionsLock_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        static const QByteArray answer = "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
        QByteArray pending;
        char chunk[8192];
        for (;;) {
            if (const auto message = wholeMessage(pending)) {
                // With a 40-byte head, blank line included, and a 10-byte body, this takes bytes
                // 40 to 49 and the next line drops 50, leaving the start of any following request.
                const QByteArray line = pending.mid(message->first, message->second) + '\n';
                pending.remove(0, message->first + message->second);
                {
                    // Held across write and flush, so connections flush one after another and
                    // never share one fdatasync.
                    std::lock_guard guard(fileLock_);
                    if (::write(file_, line.constData(), size_t(line.size())) != line.size() || ::fdatasync(file_) != 0)
                        break;
                }
                if (::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL) != answer.size())
                    break;
                // Looks for another request already buffered before blocking in recv.
                continue;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            pending.append(chunk, n);
        }
        {
            // Removed before the close, so the destructor cannot shut down a descriptor number
            // that has since been reused.
            std::lock_guard guard(connectionsLock_);
            std::erase(connections_, fd);
        }
        ::close(fd);
    }

    int file_ = -1;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex connectionsLock_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::mutex fileLock_;
};

} // namespace tt::bench
