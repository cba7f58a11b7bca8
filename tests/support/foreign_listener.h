#pragma once

// A server on 127.0.0.1 run by another local user (nobody) when the test
// may change users, else by this one: a child process that answers every
// request with one fixed answer and hands what it received to the test.

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tt::test {

// In a child process just forked: becomes the user nobody, with no groups.
// Only system calls: the parent has threads.
inline constexpr uid_t kNobodyUid = 65534;

inline bool becomeNobody()
{
    constexpr uid_t nobody = kNobodyUid;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 && ::setresuid(nobody, nobody, nobody) == 0;
}

class ForeignListener {
public:
    static constexpr uid_t kNobody = kNobodyUid;
    // Whether this test can run a process as another user.
    static bool canChangeUser() { return ::geteuid() == 0; }

    // When the server listens: at once, or (`lurking`) only bound until
    // let go, and then at the first moment nobody else listens on its port.
    enum class Start { listening, lurking };

    // Listens on `port` (0: any free one) as `uid`, or as this user when the
    // test cannot change users. `answer` is sent to every client. Bound with
    // SO_REUSEADDR: while it does not listen, a listener that sets it too
    // may bind beside it.
    ForeignListener(quint16 port, QByteArray answer, bool asOtherUser = true, Start start = Start::listening)
    {
        int portPipe[2];
        int requestPipe[2];
        int goPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(requestPipe, O_CLOEXEC) != 0 || ::pipe2(goPipe, O_CLOEXEC) != 0) {
            return;
        }
        const bool changeUser = asOtherUser && canChangeUser();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only system calls from here: the parent has threads.
            ::close(portPipe[0]);
            ::close(requestPipe[0]);
            ::close(goPipe[1]);
            if (changeUser && !becomeNobody()) {
                ::_exit(1);
            }
            // Made after the change: a socket belongs to the user who made it.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            quint16 bound = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
                && (start == Start::lurking || ::listen(fd, 64) == 0)) {
                socklen_t length = sizeof address;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
                bound = ntohs(address.sin_port);
            }
            [[maybe_unused]] ssize_t n = ::write(portPipe[1], &bound, sizeof bound);
            if (bound == 0) {
                ::_exit(1);
            }
            if (start == Start::lurking) {
                char go = 0;
                n = ::read(goPipe[0], &go, 1);
                // Refused while another socket listens on the port.
                while (::listen(fd, 64) != 0) {
                    ::usleep(200);
                }
            }
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0) {
                    continue;
                }
                char buffer[16384];
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got > 0) {
                    n = ::write(requestPipe[1], buffer, size_t(got));
                    n = ::send(client, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
                }
                ::close(client);
            }
        }
        ::close(portPipe[1]);
        ::close(requestPipe[1]);
        ::close(goPipe[0]);
        go_ = goPipe[1];
        requests_ = requestPipe[0];
        ::fcntl(requests_, F_SETFL, O_NONBLOCK);
        quint16 bound = 0;
        if (pid_ > 0 && ::read(portPipe[0], &bound, sizeof bound) == ssize_t(sizeof bound)) {
            port_ = bound;
        }
        ::close(portPipe[0]);
        otherUser_ = changeUser;
    }

    ~ForeignListener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {requests_, go_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    // A lurking server begins to try to listen.
    void letGo()
    {
        const char go = 1;
        [[maybe_unused]] const ssize_t n = ::write(go_, &go, 1);
    }

    // 0 when it could not listen.
    quint16 port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool runsAsOtherUser() const { return otherUser_; }

    // Everything its clients sent so far.
    QByteArray received()
    {
        char buffer[16384];
        ssize_t n = 0;
        while ((n = ::read(requests_, buffer, sizeof buffer)) > 0) {
            received_.append(buffer, n);
        }
        return received_;
    }

private:
    pid_t pid_ = -1;
    int requests_ = -1;
    int go_ = -1;
    quint16 port_ = 0;
    bool otherUser_ = false;
    QByteArray received_;
};

// A socket another local user (nobody, when the test may change users)
// holds on 127.0.0.1 or [::1]: bound only, or listening without ever
// accepting. Held until destroyed.
class ForeignSocket {
public:
    enum class Address { ipv4Loopback, ipv6Loopback };

    ForeignSocket(Address where, quint16 port, bool listening, bool asOtherUser = true)
    {
        int portPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0) {
            return;
        }
        const bool changeUser = asOtherUser && ForeignListener::canChangeUser();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(portPipe[0]);
            if (changeUser && !becomeNobody()) {
                ::_exit(1);
            }
            sockaddr_storage address{};
            socklen_t length = 0;
            const bool ipv6 = where == Address::ipv6Loopback;
            if (ipv6) {
                auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(port);
                in6->sin6_addr = in6addr_loopback;
                length = sizeof(sockaddr_in6);
            } else {
                auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
                in4->sin_family = AF_INET;
                in4->sin_port = htons(port);
                in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                length = sizeof(sockaddr_in);
            }
            const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int yes = 1;
            if (ipv6) {
                ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
            }
            quint16 bound = 0;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && (!listening || ::listen(fd, 64) == 0)
                && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                bound = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
            }
            [[maybe_unused]] const ssize_t n = ::write(portPipe[1], &bound, sizeof bound);
            if (bound == 0) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();
            }
        }
        ::close(portPipe[1]);
        quint16 bound = 0;
        if (pid_ > 0 && ::read(portPipe[0], &bound, sizeof bound) == ssize_t(sizeof bound)) {
            port_ = bound;
        }
        ::close(portPipe[0]);
        otherUser_ = changeUser;
    }
    ~ForeignSocket()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignSocket(const ForeignSocket&) = delete;
    ForeignSocket& operator=(const ForeignSocket&) = delete;

    // 0 when the address could not be had.
    quint16 port() const { return port_; }
    bool runsAsOtherUser() const { return otherUser_; }

private:
    pid_t pid_ = -1;
    quint16 port_ = 0;
    bool otherUser_ = false;
};

// A flood of fresh connections to 127.0.0.1:`port` from a child process,
// run by another local user (nobody) when the test may change users: it
// keeps the newest `held` connections open, sending `opening` on each, and
// closes the oldest as it opens the next, as fast as it can or with a pause
// of `pauseUs` after each.
class ForeignFlood {
public:
    ForeignFlood(quint16 port, int held, QByteArray opening = {}, bool asOtherUser = true, int pauseUs = 0)
    {
        const bool changeUser = asOtherUser && ForeignListener::canChangeUser();
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (changeUser && !becomeNobody()) {
                ::_exit(1);
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            int ring[1024];
            const int size = std::min(held, 1024);
            for (int i = 0; i < size; ++i) {
                ring[i] = -1;
            }
            const char one = 1;
            [[maybe_unused]] ssize_t n = ::write(ready[1], &one, 1);
            ::close(ready[1]);
            for (int next = 0;; next = (next + 1) % size) {
                if (ring[next] >= 0) {
                    ::close(ring[next]);
                }
                ring[next] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (ring[next] >= 0 && (::connect(ring[next], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS)
                    && !opening.isEmpty()) {
                    n = ::send(ring[next], opening.constData(), size_t(opening.size()), MSG_NOSIGNAL);
                }
                if (pauseUs > 0) {
                    ::usleep(useconds_t(pauseUs));
                }
            }
        }
        ::close(ready[1]);
        char one = 0;
        started_ = pid_ > 0 && ::read(ready[0], &one, 1) == 1;
        ::close(ready[0]);
        otherUser_ = changeUser;
    }
    ~ForeignFlood()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignFlood(const ForeignFlood&) = delete;
    ForeignFlood& operator=(const ForeignFlood&) = delete;

    bool started() const { return started_; }
    bool runsAsOtherUser() const { return otherUser_; }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    bool otherUser_ = false;
};

// Connects to 127.0.0.1:`port`, waits `delayMs`, sends `request` and
// returns the status of the answer; 0 when none came within `timeoutMs`.
inline int statusAfterDelay(quint16 port, int delayMs, const QByteArray& request, int timeoutMs = 10000)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (delayMs > 0) {
            ::usleep(useconds_t(delayMs) * 1000);
        }
        if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == ssize_t(request.size())) {
            QByteArray received;
            char buffer[4096];
            QElapsedTimer timer;
            timer.start();
            while (!received.contains("\r\n") && timer.elapsed() < timeoutMs) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                received.append(buffer, n);
            }
            if (received.startsWith("HTTP/1.1 ")) {
                status = received.mid(9, 3).toInt();
            }
        }
    }
    ::close(fd);
    return status;
}

} // namespace tt::test
