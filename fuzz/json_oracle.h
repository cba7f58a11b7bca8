#pragma once

// What the strict JSON reader promises, checked against two independent
// readings of the same bytes: Qt's parser (through json::parse) and a plain
// RFC 8259 grammar written here.
//
// - The checked reader accepts only JSON: whatever it accepts, the grammar
//   and Qt's parser accept too.
// - It refuses only what is not JSON (or nests deeper than 1024, or holds a
//   number no double can hold): JSON that Qt accepts, it accepts.
// - Decoding a document straight from the bytes gives what decoding Qt's
//   tree gives: the same value, or a refusal at the same key path.
// - A decoded document writes the same bytes through the streaming writer as
//   through the tree, and those bytes read back as the same document.

#include "fuzz_support.h"

#include "core/json/json.h"
#include "core/base/error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

namespace tt::fuzz {

// RFC 8259 text with an object or array at the top (what both readers ask
// for), an optional byte order mark in front, strict UTF-8 in strings.
class JsonGrammar {
public:
    struct Verdict {
        bool json = false;
        // Valid JSON that the readers may still refuse by their documented
        // limits: nesting beyond 1024, or a number out of a double's range.
        bool beyondLimits = false;
    };

    static Verdict judge(QByteArrayView text)
    {
        JsonGrammar grammar(text);
        Verdict verdict;
        verdict.json = grammar.document();
        verdict.beyondLimits = grammar.deepest_ > 1024 || grammar.hugeNumber_;
        return verdict;
    }

private:
    explicit JsonGrammar(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool document()
    {
        if (end_ - p_ >= 3 && QByteArrayView(p_, 3) == QByteArrayView("\xEF\xBB\xBF", 3)) {
            p_ += 3;
        }
        space();
        if (p_ == end_ || (*p_ != '{' && *p_ != '[')) {
            return false;
        }
        if (!value(1)) {
            return false;
        }
        space();
        return p_ == end_;
    }

    void space()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
            ++p_;
        }
    }

    bool take(char c)
    {
        space();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool value(int depth)
    {
        space();
        if (p_ == end_) {
            return false;
        }
        switch (*p_) {
        case '{':
        case '[': {
            deepest_ = std::max(deepest_, depth);
            if (depth > 2000) {
                return false; // deep enough to be past every limit; spares the stack
            }
            const char close = *p_ == '{' ? '}' : ']';
            const bool object = *p_ == '{';
            ++p_;
            if (take(close)) {
                return true;
            }
            for (;;) {
                if (object) {
                    space();
                    if (!string() || !take(':')) {
                        return false;
                    }
                }
                if (!value(depth + 1)) {
                    return false;
                }
                if (take(close)) {
                    return true;
                }
                if (!take(',')) {
                    return false;
                }
            }
        }
        case '"':
            return string();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool word(const char* w)
    {
        const qsizetype n = qsizetype(std::strlen(w));
        if (end_ - p_ >= n && QByteArrayView(p_, n) == QByteArrayView(w, n)) {
            p_ += n;
            return true;
        }
        return false;
    }

    bool digit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

    bool number()
    {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') {
            ++p_;
        }
        if (!digit()) {
            return false;
        }
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) {
                ++p_;
            }
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digit()) {
                return false;
            }
            while (digit()) {
                ++p_;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (!digit()) {
                return false;
            }
            while (digit()) {
                ++p_;
            }
        }
        const std::string text(start, size_t(p_ - start));
        errno = 0;
        const double d = std::strtod(text.c_str(), nullptr);
        // Too large for a double, or so small that it reads as zero.
        if (errno == ERANGE || (d == 0 && text.find_first_of("123456789") < text.find_first_of("eE"))) {
            hugeNumber_ = true;
        }
        return true;
    }

    bool string()
    {
        if (p_ == end_ || *p_ != '"') {
            return false;
        }
        ++p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++p_;
                if (p_ == end_) {
                    return false;
                }
                const char e = *p_++;
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i, ++p_) {
                        if (p_ == end_ || !std::isxdigit(static_cast<unsigned char>(*p_))) {
                            return false;
                        }
                    }
                } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            if (!utf8()) {
                return false;
            }
        }
        return false;
    }

    bool utf8()
    {
        const auto lead = static_cast<unsigned char>(*p_);
        int more;
        char32_t code;
        if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07;
        } else {
            return false;
        }
        ++p_;
        for (int i = 0; i < more; ++i, ++p_) {
            if (p_ == end_ || (static_cast<unsigned char>(*p_) & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (static_cast<unsigned char>(*p_) & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
        return code >= least[more] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    }

    const char* p_;
    const char* end_;
    int deepest_ = 0;
    bool hugeNumber_ = false;
};

// How a decode ended: a value, or which error and where.
template <typename T>
struct Decoded {
    std::optional<T> value;
    QString refusal;
};

template <typename T>
Decoded<T> attempt(const std::function<T()>& decodeIt)
{
    Decoded<T> result;
    try {
        result.value.emplace(decodeIt());
    } catch (const json::DecodingError& error) {
        result.refusal = QStringLiteral("DecodingError at \"%1\"").arg(error.keyPath());
    } catch (const tt::Error& error) {
        result.refusal = QString::fromLatin1(typeid(error).name()) + QStringLiteral(": ") + error.errorDescription();
    }
    return result;
}

// The syntax check, three ways. Returns Qt's tree when both the checked
// reader and Qt accept the text.
inline std::optional<QJsonValue> checkSyntax(const QByteArray& bytes)
{
    bool checked = true;
    QString checkedRefusal;
    try {
        json::CheckedText text(bytes);
    } catch (const json::DecodingError& error) {
        checked = false;
        checkedRefusal = error.reason();
    }
    std::optional<QJsonValue> tree;
    try {
        tree = json::parse(bytes);
    } catch (const json::DecodingError&) {
    }
    const JsonGrammar::Verdict grammar = JsonGrammar::judge(bytes);
    if (checked) {
        require(grammar.json, "the checked reader accepted text that is not JSON");
        require(tree.has_value(), "the checked reader accepted text that Qt's reader refuses");
    } else if (grammar.json && tree && !grammar.beyondLimits) {
        finding("the checked reader refused JSON that Qt's reader accepts", checkedRefusal);
    }
    if (!checked) {
        return std::nullopt;
    }
    return tree;
}

// Whether a key or string of the tree holds half of a surrogate pair (an
// escape such as "\ud800" alone). UTF-8 cannot carry it: the writer puts a
// replacement in its place, which can sort a key elsewhere, so such a
// document reads back changed once and stays so from then on.
// Qt's UTF-8 decoder drops U+FEFF at the start of a string or key; the
// reader keeps it, as the text the user wrote. Where one opens a string,
// Qt's tree is no reference.
inline bool markOpensString(const QByteArray& bytes)
{
    return bytes.contains(QByteArrayView("\"\xEF\xBB\xBF", 4));
}

inline bool holdsLoneSurrogate(const QJsonValue& value)
{
    if (value.isString()) {
        return !value.toString().isValidUtf16();
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue& item) { return holdsLoneSurrogate(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it.key().isValidUtf16() || holdsLoneSurrogate(it.value())) {
                return true;
            }
        }
    }
    return false;
}

// Decodes `bytes` as T both ways and holds the results side by side; a
// decoded document is written both ways and read back.
template <typename T>
void checkDocument(const QByteArray& bytes, json::Context context)
{
    const std::optional<QJsonValue> tree = checkSyntax(bytes);
    if (!tree) {
        return;
    }
    const Decoded<T> inPlace = attempt<T>([&] { return json::decodeBytes<T>(bytes, context); });
    const bool treeIsNoReference = markOpensString(bytes);
    const Decoded<T> viaTree = attempt<T>([&] { return json::decode<T>(*tree, context); });
    if (!treeIsNoReference) {
        require(inPlace.refusal == viaTree.refusal, "decoding from the bytes and from Qt's tree disagree",
                inPlace.refusal + QStringLiteral(" / ") + viaTree.refusal);
    }
    if (!inPlace.value) {
        return;
    }
    Decoded<QByteArray> written =
        attempt<QByteArray>([&] { return json::encodeBytes(*inPlace.value, json::Format::Compact, context); });
    require(written.value.has_value(), "a decoded document cannot be written", written.refusal);
    if (!treeIsNoReference) {
        require(*written.value == json::encodeBytes(*viaTree.value, json::Format::Compact, context),
                "decoding from the bytes and from Qt's tree gave different documents");
    }
    require(*written.value == json::serialize(json::encode(*inPlace.value, context)),
            "the streaming writer and the tree writer disagree", QString::fromUtf8(*written.value));
    const Decoded<T> again = attempt<T>([&] { return json::decodeBytes<T>(*written.value, context); });
    require(again.value.has_value(), "a written document does not read back",
            again.refusal + QStringLiteral(" in ") + QString::fromUtf8(*written.value));
    QByteArray rewritten = json::encodeBytes(*again.value, json::Format::Compact, context);
    if (holdsLoneSurrogate(*tree)) {
        // From the first rewrite on, the document must stay as it is.
        const Decoded<T> settled = attempt<T>([&] { return json::decodeBytes<T>(rewritten, context); });
        require(settled.value.has_value(), "a rewritten document does not read back", settled.refusal);
        written.value = rewritten;
        rewritten = json::encodeBytes(*settled.value, json::Format::Compact, context);
    }
    require(rewritten == *written.value, "a written document reads back as another one", QString::fromUtf8(*written.value));
}

} // namespace tt::fuzz
