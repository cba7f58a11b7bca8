#include "core/text/utf8_text.h"

#include <QStringDecoder>

namespace tt {

QString Utf8Text::toString() const
{
    if (bytes_.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        return decoder.decode(bytes_);
    }
    return QString::fromUtf8(bytes_);
}

} // namespace tt
