/*
 * Builds an HTTP/1.1 answer in one buffer: the constructor writes the status line, header() adds
 * lines in call order, and finish() closes the head, adds the body and moves the buffer out.
 */
#include "core/http/response_writing.h"

#include <utility>

namespace tt::http {

ResponseWriter::ResponseWriter(int status, QByteArrayView reason, qsizetype bodySize, qsizetype headerCount)
{
    // An estimate; a longer head makes the buffer grow.
    bytes_.reserve(96 + bodySize + headerCount * 40);
    bytes_.append("HTTP/1.1 ");
    bytes_.append(QByteArray::number(status));
    bytes_.append(' ');
    bytes_.append(reason);
    bytes_.append("\r\n");
}

void ResponseWriter::header(QByteArrayView name, QByteArrayView value)
{
    bytes_.append(name);
    bytes_.append(": ");
    bytes_.append(value);
    bytes_.append("\r\n");
}

void ResponseWriter::header(QByteArrayView name, QStringView value)
{
    // The temporary bytes live until the call returns.
    header(name, QByteArrayView(value.toUtf8()));
}

QByteArray ResponseWriter::finish(QByteArrayView body)
{
    bytes_.append("\r\n");
    bytes_.append(body);
    return std::move(bytes_);
}

bool breaksHeaderLine(QByteArrayView text)
{
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

} // namespace tt::http
