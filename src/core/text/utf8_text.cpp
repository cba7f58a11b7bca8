/*
 * Turns the stored bytes back into a QString, with a separate decoder for text that starts with
 * U+FEFF, and tests whether they are all ASCII.
 */
#include "core/text/utf8_text.h"

#include <QStringDecoder>

#include <algorithm>

namespace tt {

QString Utf8Text::toString() const
{
    if (bytes_.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes_);
    }
    return QString::fromUtf8(bytes_);
}

bool Utf8Text::isAscii() const
{
    return std::all_of(bytes_.begin(), bytes_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace tt
