#pragma once

#include <QAnyStringView>
#include <QString>
#include <QUtf8StringView>
#include <QStringView>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tt {

// A text-valued enumeration: specialise EnumTraits<E> with
//   static constexpr std::array<EnumCase<E>, N> cases{{...}};
// listing every case with its raw value, in declaration order. When the
// enumeration has no list of all cases, the table still lists every case.
template <typename E>
struct EnumCase {
    E value;
    std::string_view raw;
};

template <typename E>
struct EnumTraits;

template <typename E>
concept RawEnum = requires { EnumTraits<E>::cases; };

// The raw value as the table spells it (UTF-8); empty for a value the
// table does not list.
template <RawEnum E>
constexpr std::string_view rawText(E value)
{
    for (const auto& c : EnumTraits<E>::cases) {
        if (c.value == value) {
            return c.raw;
        }
    }
    return {};
}

template <RawEnum E>
QString rawValue(E value)
{
    const std::string_view raw = rawText(value);
    return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
}

// Exact, case-sensitive match of the whole text; anything else gives no value.
template <RawEnum E>
std::optional<E> enumFromRaw(QStringView text)
{
    for (const auto& c : EnumTraits<E>::cases) {
        if (QAnyStringView::equal(text, QUtf8StringView(c.raw.data(), qsizetype(c.raw.size())))) {
            return c.value;
        }
    }
    return std::nullopt;
}

template <RawEnum E>
std::vector<E> allCases()
{
    std::vector<E> result;
    result.reserve(EnumTraits<E>::cases.size());
    for (const auto& c : EnumTraits<E>::cases) {
        result.push_back(c.value);
    }
    return result;
}

} // namespace tt
