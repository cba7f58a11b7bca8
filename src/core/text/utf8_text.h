#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <utility>

namespace tt {

// Text held as its UTF-8 bytes. Prose that is mostly ASCII takes half the
// memory it takes in a QString, and an account keeps thousands of records'
// notes in memory the whole time it runs. Its bytes are always valid UTF-8:
// they come from a QString or from JSON text checked as a whole.
//
// It converts to and from QString where code reads or writes it as text; a
// conversion copies, so code that reads it often keeps the QString.
class Utf8Text {
public:
    Utf8Text() = default;
    // Half a surrogate pair becomes "?", as QString::toUtf8() and every
    // file and wire format this text is written to make of it.
    Utf8Text(const QString& text) : Utf8Text(QStringView(text)) {}
    Utf8Text(QStringView text) : bytes_(text.toUtf8())
    {
        // The conversion leaves room for three bytes a unit.
        bytes_.squeeze();
    }
    // UTF-8 text, as QString takes a literal.
    Utf8Text(const char* text) : Utf8Text(QString::fromUtf8(text)) {}

    // Bytes known to be valid UTF-8.
    static Utf8Text fromValidUtf8(QByteArray bytes)
    {
        Utf8Text text;
        text.bytes_ = std::move(bytes);
        return text;
    }

    // Every code point, a U+FEFF at the start included (QString::fromUtf8
    // takes one there for a byte order mark and drops it).
    QString toString() const;
    operator QString() const { return toString(); }

    const QByteArray& utf8() const { return bytes_; }
    bool isEmpty() const { return bytes_.isEmpty(); }
    // Every byte below 0x80: the text reads the same as Latin-1, and is its
    // own composed (NFC) form.
    bool isAscii() const;

    friend bool operator==(const Utf8Text& a, const Utf8Text& b) { return a.bytes_ == b.bytes_; }
    friend bool operator==(const Utf8Text& a, const QString& b) { return a == Utf8Text(b); }
    friend bool operator==(const Utf8Text& a, const char* b) { return a.bytes_ == QByteArrayView(b); }

private:
    QByteArray bytes_;
};

} // namespace tt
