#pragma once

// The bytes of an HTTP/1.1 answer, written the same way by both loopback
// servers: a status line, header lines in the order the server gives them,
// an empty line and the body. Which headers, in which order, and the
// reason phrases are each server's own.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

namespace tt::http {

class ResponseWriter {
public:
    // Room is kept for the status line, a few headers and the body.
    ResponseWriter(int status, QByteArrayView reason, qsizetype bodySize, qsizetype headerCount = 4);

    void header(QByteArrayView name, QByteArrayView value);
    // The value written as UTF-8.
    void header(QByteArrayView name, QStringView value);
    // The empty line and the body; the writer is spent.
    QByteArray finish(QByteArrayView body);

private:
    QByteArray bytes_;
};

// A header name or value that would end its line, or the head, as it is.
bool breaksHeaderLine(QByteArrayView text);

} // namespace tt::http
