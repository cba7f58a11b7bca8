// The reader that decodes straight from the bytes must accept, refuse and
// decode exactly as decoding Qt's parse tree does: store files and wire
// answers were read that way, and their errors name the same key paths.

#include "core/json/json.h"
#include "core/models/account_store_document.h"
#include "core/models/notion_destinations.h"
#include "support/realistic_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <functional>
#include <variant>

using namespace tt;
using namespace tt::json;

namespace {

struct Inner {
    QString text;
    std::optional<double> ratio;
    bool operator==(const Inner&) const = default;
};
void fromJson(const ObjectReader& in, Inner& v)
{
    v.text = in.required<QString>(QStringLiteral("text"));
    v.ratio = in.optional<double>(QStringLiteral("ratio"));
}
void toJson(ObjectWriter&, const Inner&) {}

struct Outer {
    std::vector<qint64> numbers;
    std::optional<bool> flag;
    std::optional<QUuid> id;
    std::optional<QDateTime> when;
    std::optional<Url> link;
    std::optional<std::vector<Inner>> items;
    std::optional<qint32> small;
    bool operator==(const Outer&) const = default;
};
void fromJson(const ObjectReader& in, Outer& v)
{
    v.numbers = in.required<std::vector<qint64>>(QStringLiteral("numbers"));
    v.flag = in.optional<bool>(QStringLiteral("flag"));
    v.id = in.optional<QUuid>(QStringLiteral("id"));
    v.when = in.optional<QDateTime>(QStringLiteral("when"));
    v.link = in.optional<Url>(QStringLiteral("link"));
    v.items = in.optional<std::vector<Inner>>(QStringLiteral("items"));
    v.small = in.optional<qint32>(QStringLiteral("small"));
    EXPECT_EQ(in.contains(QStringLiteral("flag")), v.flag.has_value());
}
void toJson(ObjectWriter&, const Outer&) {}

// What a decode gave: the value, or the key path of its refusal.
template <typename T>
std::variant<T, QString> outcome(const std::function<T()>& decodeIt)
{
    try {
        return decodeIt();
    } catch (const DecodingError& error) {
        return QStringLiteral("refused at \"%1\"").arg(error.keyPath());
    }
}

template <typename T>
void expectSameAsTree(const QByteArray& text, Context context = {})
{
    SCOPED_TRACE(text.left(200).toStdString());
    const auto viaTree = outcome<T>([&] { return decode<T>(parse(text), context); });
    const auto inPlace = outcome<T>([&] { return decodeBytes<T>(text, context); });
    ASSERT_EQ(viaTree.index(), inPlace.index()) << text.left(80).toStdString() << ": " << (viaTree.index() == 1 ? std::get<1>(viaTree).toStdString() : "tree decoded")
                                                << " / "
                                                << (inPlace.index() == 1 ? std::get<1>(inPlace).toStdString() : "decoded in place");
    if (viaTree.index() == 1) {
        EXPECT_EQ(std::get<1>(viaTree).toStdString(), std::get<1>(inPlace).toStdString());
    } else {
        EXPECT_TRUE(std::get<0>(viaTree) == std::get<0>(inPlace));
    }
}

} // namespace

TEST(JsonReader, StoreFilesDecodeAsTheTreeDecodesThem)
{
    const Context store{DateStyle::WholeSecond, true};
    const AccountStoreDocument account = test::realisticAccountDocument(300);
    const QByteArray accountText = encodeBytes(account, Format::Pretty, store);
    EXPECT_EQ(decodeBytes<AccountStoreDocument>(accountText, store), account);
    EXPECT_EQ(decodeBytes<AccountStoreDocument>(encodeBytes(account, Format::Compact, store), store), account);

    const StoreDocument captures = test::realisticCaptureDocument(300);
    const QByteArray captureText = encodeBytes(captures, Format::Pretty, store);
    EXPECT_EQ(decodeCaptureStoreFile(captureText), captures);

    // A view without a terminating zero (the middle of a larger buffer).
    const QByteArray padded = "xx" + accountText + "}}";
    EXPECT_EQ(decodeBytes<AccountStoreDocument>(QByteArrayView(padded.constData() + 2, accountText.size()), store), account);
}

// Bytes that end where their allocation ends: nothing past them is read
// (AddressSanitizer watches the sanitized run of this test).
TEST(JsonReader, BytesThatEndTheirAllocationAreReadWithinThem)
{
    const std::vector<std::pair<QByteArray, QStringList>> cases{
        {"[]", {}},
        {R"(["a\"b", "0123456789abcdefghij"])", {QStringLiteral("a\"b"), QStringLiteral("0123456789abcdefghij")}},
        {R"(["Caf\u00e9", "x"])", {QStringLiteral("Caf\u00e9"), QStringLiteral("x")}},
    };
    for (const auto& [text, expected] : cases) {
        auto exact = std::make_unique<char[]>(size_t(text.size()));
        std::memcpy(exact.get(), text.constData(), size_t(text.size()));
        EXPECT_EQ(decodeBytes<QStringList>(QByteArrayView(exact.get(), text.size())), expected) << text.constData();
    }
}

// U+FEFF opening a string is text the user wrote, not a byte order mark:
// it is kept, read back as it was written, and refused where a date or an
// identifier is asked for.
TEST(JsonReader, AMarkOpeningAStringIsKeptAsText)
{
    for (const QString& mark : {QString(QChar(0xFEFF)), QString(2, QChar(0xFEFF))}) {
        const QString marked = mark + QStringLiteral("Caf\u00e9 notes");
        const QByteArray text = encodeBytes(QStringList{marked});
        EXPECT_EQ(decodeBytes<QStringList>(text), QStringList{marked}) << mark.size();
    }
    EXPECT_THROW(decodeBytes<std::vector<QDateTime>>(QByteArray("[\"\xEF\xBB\xBF" "2026-03-01T09:30:00Z\"]")), DecodingError);
}

TEST(JsonReader, AcceptsRefusesAndDecodesAsTheTreeDoes)
{
    const QByteArray base = R"({"numbers":[1,2],"flag":true,"items":[{"text":"a","ratio":0.5}]})";
    const std::vector<QByteArray> texts = {
        base,
        " \r\n\t" + base + "\n ",
        "\xEF\xBB\xBF" + base,
        // strings
        R"({"numbers":[],"items":[{"text":"\u00e9\ud83d\ude00\/\\\"\b\f\n\r\t\u0000 end"}]})",
        "{\"numbers\":[],\"items\":[{\"text\":\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x8C\"}]}",
        R"({"numbers":[],"items":[{"text":"a long plain text that runs well past sixteen bytes, twice over and more"}]})",
        R"({"numbers":[],"items":[{"text":"short \"quoted\" and a long tail past sixteen bytes \n and more"}]})",
        "{\"numbers\":[],\"items\":[{\"text\":\"raw \t tab\"}]}",
        "{\"numbers\":[],\"items\":[{\"text\":\"raw \x01\"}]}",
        "{\"numbers\":[],\"items\":[{\"text\":\"overlong \xC0\x80\"}]}",
        "{\"numbers\":[],\"items\":[{\"text\":\"surrogate \xED\xA0\x80\"}]}",
        "{\"numbers\":[],\"items\":[{\"text\":\"past the last code point \xF4\x90\x80\x80\"}]}",
        "{\"numbers\":[],\"items\":[{\"text\":\"cut \xE2\x80\"}]}",
        R"({"numbers":[],"items":[{"text":"short \u12 escape"}]})",
        R"({"numbers":[],"items":[{"text":"unterminated}]})",
        // keys
        R"({"numbers":[1],"numbers":[2,3]})",
        R"({"numb\u0065rs":[4]})",
        R"({"numbers":[4],"fl\u0061g":false})",
        R"({"numbers":[4],"":1,"flag":null})",
        // numbers
        R"({"numbers":[0,-0,9223372036854775807,-9223372036854775808]})",
        R"({"numbers":[9223372036854775808]})",
        R"({"numbers":[1e2,1E+2,100.0,-5e0]})",
        R"({"numbers":[1.5]})",
        R"({"numbers":[1e400]})",
        R"({"numbers":[],"items":[{"text":"x","ratio":1e-400}]})",
        R"({"numbers":[],"items":[{"text":"x","ratio":-1.25e-3}]})",
        R"({"numbers":[],"items":[{"text":"x","ratio":12345678901234567890}]})",
        R"({"numbers":[],"small":2147483648})",
        R"({"numbers":[],"small":-2147483648})",
        R"({"numbers":[01]})",
        R"({"numbers":[+1]})",
        R"({"numbers":[1e]})",
        R"({"numbers":[-]})",
        R"({"numbers":[NaN]})",
        R"({"numbers":["1"]})",
        // other values
        R"({"numbers":[],"flag":tru})",
        R"({"numbers":[],"flag":"true"})",
        R"({"numbers":[],"id":"0f8fad5b-d9cb-469f-a165-70867728950e","when":"2026-03-01T09:30:00Z","link":"https://example.com/a?b#c"})",
        R"({"numbers":[],"id":"0f8fad5b-d9cb-469f-a165-70867728950"})",
        R"({"numbers":[],"when":"2026-03-01T09:30:00.5Z"})",
        R"({"numbers":[],"link":"https://exa mple.com"})",
        R"({"numbers":[],"items":[{"text":"a"},{"ratio":1}]})",
        R"({"numbers":[],"items":{}})",
        R"({"numbers":[],"items":[[]]})",
        // structure
        R"({"numbers":[1,2,]})",
        R"({"numbers":[1 2]})",
        R"({"numbers":[1],})",
        R"({"numbers" [1]})",
        R"({numbers:[1]})",
        R"({'numbers':[1]})",
        R"({"numbers":[1]} x)",
        R"({"numbers":[1]}{})",
        R"({"numbers":[1])",
        R"({"numbers":[1]]})",
        R"("just a string")",
        R"(12)",
        R"([])",
        R"({})",
        "",
        "   ",
        QByteArray("{\"numbers\":[1]}\0", 16),
    };
    for (const QByteArray& text : texts) {
        expectSameAsTree<Outer>(text);
    }
    // Qt's reader lets these through; they are not JSON, and nothing we
    // write or receive holds them.
    for (const QByteArray& text : {QByteArray(R"({"numbers":[],"items":[{"text":"bad \x escape"}]})"),
                                   QByteArray(R"({"numbers":[.5]})"), QByteArray(R"({"numbers":[1.]})")}) {
        try {
            decodeBytes<Outer>(text);
            ADD_FAILURE() << text.toStdString() << " decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.keyPath(), QString()) << text.toStdString();
        }
    }
    // Deep nesting is refused as a whole, without exhausting the stack.
    expectSameAsTree<Outer>(R"({"numbers":[],"x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}");
    expectSameAsTree<Outer>(R"({"numbers":[],"x":)" + QByteArray(500, '[') + QByteArray(500, ']') + "}");
}

// Identifiers and store dates have a short way from their bytes; it must
// accept, refuse and decode exactly what the general way does, in either
// date style.
TEST(JsonReader, IdentifiersAndDatesReadAsTheTreeReadsThem)
{
    const std::vector<QByteArray> ids = {
        "0F8FAD5B-D9CB-469F-A165-70867728950E", "0f8fad5b-d9cb-469f-a165-70867728950e", "0f8FAD5b-D9cb-469F-a165-70867728950E",
        "00000000-0000-0000-0000-000000000000", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
        "0F8FAD5B-D9CB-469F-A165-70867728950G", "0F8FAD5BD-9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950",
        "0F8FAD5B-D9CB-469F-A165-70867728950E0", "{0F8FAD5B-D9CB-469F-A165-70867728950E}",
        R"(\u0030F8FAD5B-D9CB-469F-A165-70867728950E)", R"(0F8FAD5B-D9CB-469F-A165-7086772895\"E)",
    };
    for (const QByteArray& id : ids) {
        expectSameAsTree<Outer>(R"({"numbers":[],"id":")" + id + R"("})");
    }
    const std::vector<QByteArray> dates = {
        "2026-03-01T09:30:00Z", "1970-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "0001-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z", "2024-02-29T12:00:00Z", "2000-02-29T12:00:00Z", "1600-02-29T00:00:00Z",
        "2023-02-29T12:00:00Z", "1900-02-29T12:00:00Z", "0000-01-01T00:00:00Z", "2026-04-31T00:00:00Z",
        "2026-13-01T00:00:00Z", "2026-00-10T00:00:00Z", "2026-01-00T00:00:00Z", "2026-01-01T24:00:00Z",
        "2026-01-01T23:60:00Z", "2026-01-01T23:59:60Z", "2026-01-01 09:30:00Z", "2026-01-01T09:30:00z",
        "2026-01-01T09:30:00+01:00", "2026-01-01T09:30:00.250Z", "2026-1-01T09:30:00Z", "2026-01-01T09:30:0AZ",
        R"(2026-01-01T09:30:00\u005A)",
    };
    for (const QByteArray& date : dates) {
        for (const DateStyle style : {DateStyle::WholeSecond, DateStyle::Fractional}) {
            expectSameAsTree<Outer>(R"({"numbers":[],"when":")" + date + R"("})", Context{style});
        }
    }
    const Outer read = decodeBytes<Outer>(QByteArray(R"({"numbers":[],"when":"2024-02-29T23:59:59Z"})"));
    EXPECT_EQ(read.when->timeSpec(), Qt::UTC);
    EXPECT_EQ(read.when->toMSecsSinceEpoch(), 1709251199000);
}

// The check takes strings sixteen bytes at a time: every sequence, good or
// bad, is judged alike wherever it falls against those blocks and the end
// of the text.
TEST(JsonReader, SequencesAcrossBlockEdgesAreJudgedAsTheTreeJudgesThem)
{
    const std::vector<QByteArray> sequences = {
        "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x93\x8C", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xC2\x80",
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\x80",
        "\xE2\x80", "\xF0\x9F\x93", "\xC3", "\\n", "\\\"", "\\u00e9", "\\ud83d\\ude00", "\x1F", "\x7F"};
    int refused = 0;
    for (const QByteArray& sequence : sequences) {
        for (int before = 0; before <= 33; ++before) {
            for (const int after : {0, 1, 15, 16, 17}) {
                const QByteArray text = R"({"numbers":[],"items":[{"text":")" + QByteArray(before, 'a') + sequence
                                        + QByteArray(after, 'b') + R"("}]})";
                expectSameAsTree<Outer>(text);
                try {
                    decodeBytes<Outer>(text);
                } catch (const DecodingError&) {
                    ++refused;
                }
            }
        }
    }
    // Both kinds are in the table, each at every place.
    EXPECT_EQ(refused % (34 * 5), 0);
    EXPECT_GT(refused, 0);
}

// What the check makes of the string that opens at `text[open]` (its
// quote), walked a byte at a time: nothing when it is well-formed, else the
// reason it is refused. A sequence is refused at its first byte when that
// cannot start one, at the first byte that should continue it and does
// not, or past its end when it is too long a form, a surrogate or beyond
// U+10FFFF.
std::optional<QString> byteByByteVerdict(const QByteArray& text, qsizetype open)
{
    const auto refused = [](qsizetype at) {
        return QStringLiteral("not JSON (illegal UTF-8 in a string at offset %1)").arg(at);
    };
    qsizetype i = open + 1;
    while (text[i] != '"') {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            i += text[i + 1] == 'u' ? 6 : 2;
            continue;
        }
        if (c < 0x20) {
            return QStringLiteral("unescaped control character in a string");
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        char32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07;
        } else {
            return refused(i);
        }
        ++i;
        for (int k = 0; k < more; ++k, ++i) {
            const auto next = static_cast<unsigned char>(text[i]);
            if ((next & 0xC0) != 0x80) {
                return refused(i);
            }
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return refused(i);
        }
    }
    return std::nullopt;
}

// The check judges text beyond ASCII a block of sixteen bytes at a time
// from the first such byte on: every kind of sequence, well-formed or not,
// must be judged as byte by byte, with the same reason and offset, wherever
// it stands in such a block, across its end, and next to other sequences,
// escapes and the closing quote.
TEST(JsonReader, SequencesInsideAndAcrossBlocksAreJudgedAsByteByByte)
{
    const std::vector<QByteArray> sequences = {
        // well-formed: each length, each narrowed second byte at its limits
        "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE2\x80\x94", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
        "\xEF\xBF\xBF", "\xF0\x9F\x93\x8C", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF",
        // too long a form
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
        // surrogates, beyond U+10FFFF, bytes that start nothing
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF4\xBF\xBF\xBF", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
        "\xFF", "\xFE", "\x80", "\xBF",
        // cut short, by a plain byte, another lead, a backslash or a control character
        "\xC3", "\xE2\x80", "\xF0\x9F\x93", "\xE2\x28\xA1", "\xC3\xC3\xA9", "\xF0\x9F\xC3\xA9", "\xC3\xC0",
        "\xE2\x80\xFF", "\xC3\\n",
        "\xE2\x80\x1F",
        // escapes and control characters among them; escaped backslashes
        // before a quote, which then closes the string or is escaped itself
        "\\n", "\\\"", "\\u00e9", "\\\\", "\\\\\\\"", "\\\\\\\\", "\\u0022\\\"", "\x1F", "\x7F"};
    // What stands before: a sequence beyond ASCII, so that the block starts
    // there, then plain bytes that move the sequence through the block and
    // past its end; or only sequences, which end where the block does not.
    std::vector<QByteArray> befores;
    for (int plain = 0; plain <= 18; ++plain) {
        befores.push_back("\xC3\xA9" + QByteArray(plain, 'a'));
    }
    for (const QByteArray& unit : {QByteArray("\xC3\xA9"), QByteArray("\xE2\x80\x94"), QByteArray("\xF0\x9F\x93\x8C")}) {
        for (int count = 1; count <= 8; ++count) {
            befores.push_back(unit.repeated(count));
            befores.push_back("a" + unit.repeated(count));
        }
    }
    const std::vector<QByteArray> afters = {"", "b", "\xC3\xA9", QByteArray(15, 'b'), "\xE2\x80\x94" + QByteArray(20, 'b'),
                                            QByteArray("\xF0\x9F\x93\x8C").repeated(6)};
    int refused = 0;
    int accepted = 0;
    for (const QByteArray& sequence : sequences) {
        for (const QByteArray& before : befores) {
            for (const QByteArray& after : afters) {
                const QByteArray prefix = R"({"numbers":[],"items":[{"text":")";
                // The member after the text is found past its end.
                const QByteArray text = prefix + before + sequence + after + R"(","ratio":0.5}]})";
                SCOPED_TRACE(text.toPercentEncoding().toStdString());
                const std::optional<QString> verdict = byteByByteVerdict(text, prefix.size() - 1);
                try {
                    const Outer read = decodeBytes<Outer>(text);
                    EXPECT_FALSE(verdict.has_value()) << verdict->toStdString();
                    if (!sequence.startsWith('\\')) {
                        EXPECT_EQ(read.items->at(0).text, QString::fromUtf8(before + sequence + after));
                    }
                    EXPECT_EQ(read.items->at(0).ratio, 0.5);
                    ++accepted;
                } catch (const DecodingError& error) {
                    ASSERT_TRUE(verdict.has_value()) << error.reason().toStdString();
                    EXPECT_EQ(error.reason(), *verdict);
                    ++refused;
                }
            }
        }
    }
    // Both kinds are in the table, each at every place.
    EXPECT_EQ(accepted % int(befores.size() * afters.size()), 0);
    EXPECT_GT(accepted, 5000);
    EXPECT_GT(refused, 10000);
}

// Links are read from their bytes when they hold no escape; either way they
// must accept, refuse and decode exactly what the general way does.
TEST(JsonReader, LinksReadAsTheTreeReadsThem)
{
    const std::vector<QByteArray> links = {
        "https://example.com/a?b#c", "https://team.slack.com/archives/C0123ABCD/p1700000000000123",
        R"(https:\/\/example.com\/a)", R"(https://ex\u0061mple.com/)", R"(https://example.com/\u00e9)",
        "https://example.com/\xC3\xA9", R"(\ufeffhttps://example.com/)", "",
        " ", "https://exa mple.com", "https://example.com/%zz", "https://example.com/%41", "relative/path",
        "1http://x", ":nothing", "https://example.com:99999", "http://[::1]:32145/v1/health",
        "https://example.com/" + QByteArray(300, 'a'), "https://example.com/" + QByteArray(300, 'a') + "\\\\x",
    };
    for (const QByteArray& link : links) {
        expectSameAsTree<Outer>(R"({"numbers":[],"link":")" + link + R"("})");
    }
    expectSameAsTree<Outer>(R"({"numbers":[],"link":12})");
    expectSameAsTree<Outer>(R"({"numbers":[],"link":["https://example.com"]})");
    // A mark opening the text is kept as text (Qt's tree drops it), and no
    // link holds one.
    EXPECT_THROW(decodeBytes<Outer>(QByteArray("{\"numbers\":[],\"link\":\"\xEF\xBB\xBFhttps://example.com/\"}")),
                 DecodingError);
}

// Members after large nested values are found where they are, however the
// values between hold brackets and quotes in their strings.
TEST(JsonReader, MembersAfterNestedValuesAreFound)
{
    expectSameAsTree<Outer>(R"({"skipped":[[{"a":"]}\"{["}],{},[]],"numbers":[1,2],"flag":true})");
    expectSameAsTree<Outer>(R"({"skipped":{"b":[{"c":{}}],"d":"}"},"items":[{"text":"x","more":[[],{"e":[1]}]}],"numbers":[3]})");
    QByteArray deep = R"({"skipped":)";
    for (int i = 0; i < 300; ++i) {
        deep += R"([{"k":")" + QByteArray(i % 7, ']') + R"(",)" + R"("v":)";
    }
    deep += "0";
    for (int i = 0; i < 300; ++i) {
        deep += "}]";
    }
    deep += R"(,"numbers":[4,5],"flag":false})";
    expectSameAsTree<Outer>(deep);
    EXPECT_EQ(decodeBytes<Outer>(deep).numbers, (std::vector<qint64>{4, 5}));
}

TEST(JsonReader, EqualShortTextsOfOneDocumentShareOneString)
{
    const auto shares = [](const QString& a, const QString& b) { return a.constData() == b.constData(); };
    // Plain, escaped and non-ASCII short texts; a text too long to be shared.
    const QString longText = QString(SharedShortStrings::longest + 1, u'x');
    const QByteArray text = QByteArrayLiteral(R"([["inbox","inbox"],["a\"b","a\"b"],["Café","Café"],[")") +
                            longText.toLatin1() + "\",\"" + longText.toLatin1() + "\"]]";
    for (const bool fromTree : {false, true}) {
        SCOPED_TRACE(fromTree ? "from a tree" : "from the bytes");
        const auto pairs = fromTree ? decode<std::vector<QStringList>>(parse(text))
                                    : decodeBytes<std::vector<QStringList>>(text);
        ASSERT_EQ(pairs.size(), 4u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pairs[i][0], pairs[i][1]);
            EXPECT_TRUE(shares(pairs[i][0], pairs[i][1])) << pairs[i][0].toStdString();
        }
        EXPECT_EQ(pairs[3][0], longText);
        EXPECT_FALSE(shares(pairs[3][0], pairs[3][1]));
    }

    // Two documents share nothing, unless one scope holds both decodings.
    const QByteArray tag = QByteArrayLiteral(R"(["planning"])");
    EXPECT_FALSE(shares(decodeBytes<QStringList>(tag)[0], decodeBytes<QStringList>(tag)[0]));
    SharedShortStrings page;
    EXPECT_TRUE(shares(decodeBytes<QStringList>(tag)[0], decodeBytes<QStringList>(tag)[0]));
}

TEST(JsonReader, EqualShortListsOfOneDocumentShareOneList)
{
    const auto shares = [](const QStringList& a, const QStringList& b) { return a.constData() == b.constData(); };
    const QString longText = QString(SharedShortStrings::longest + 1, u'x');
    const QByteArray nine = R"(["1","2","3","4","5","6","7","8","9"])";
    const QByteArray text = QByteArrayLiteral(R"([["planning","q3"],["planning","q3"],["q3","planning"],["inbox"],)") +
                            R"(["inbox"],[],[],[")" + longText.toLatin1() + R"("],[")" + longText.toLatin1() + R"("],)" +
                            nine + ',' + nine + ']';
    for (const bool fromTree : {false, true}) {
        SCOPED_TRACE(fromTree ? "from a tree" : "from the bytes");
        const auto lists = fromTree ? decode<std::vector<QStringList>>(parse(text))
                                    : decodeBytes<std::vector<QStringList>>(text);
        ASSERT_EQ(lists.size(), 11u);
        EXPECT_TRUE(shares(lists[0], lists[1]));
        EXPECT_EQ(lists[2], QStringList({QStringLiteral("q3"), QStringLiteral("planning")}));
        EXPECT_FALSE(shares(lists[0], lists[2])); // the order is the record's
        EXPECT_TRUE(shares(lists[3], lists[4]));
        EXPECT_TRUE(lists[5].isEmpty() && lists[6].isEmpty());
        // A list with a long text, or a long list, keeps its own.
        EXPECT_EQ(lists[7], QStringList{longText});
        EXPECT_FALSE(shares(lists[7], lists[8]));
        EXPECT_EQ(lists[9].size(), 9);
        EXPECT_FALSE(shares(lists[9], lists[10]));
    }
}
