#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tt::ax {

// The seam to another application's accessible user interface. Attribute
// names are the ones the selection logic speaks ("AXRole", "AXChildren",
// "AXSelectedText", ...); each platform maps them onto its own tree.

enum class Error {
    success,
    failure,
    cannotComplete, // the application did not answer in time
    attributeUnsupported,
    noValue,
    invalidElement,
};

class Element;
using ElementRef = std::shared_ptr<Element>;

// A URL value as the platform gives it (not necessarily one we accept).
struct UrlValue {
    QString absoluteString;
};

// A text with link runs, in order; a link is an address text or a URL value.
struct AttributedText {
    QString plain;
    std::vector<std::variant<QString, UrlValue>> links;
};

// A value the logic only passes back (a text range, a text marker range).
struct OpaqueValue {
    QVariant payload;
};

using Value = std::variant<std::monostate, ElementRef, QString, AttributedText, QStringList,
                           std::vector<AttributedText>, std::vector<ElementRef>, UrlValue, QPointF, QSizeF, QRectF,
                           OpaqueValue>;

struct Read {
    Error error = Error::noValue;
    Value value;

    bool hasValue() const { return error == Error::success && !std::holds_alternative<std::monostate>(value); }
};

// One accessible element. Reads block for at most the messaging time-out set
// on the application element the element came from.
class Element {
public:
    virtual ~Element() = default;

    virtual Read attribute(const QString& name) const = 0;
    virtual Read parameterizedAttribute(const QString& name, const Value& parameter) const = 0;
    // Nothing when the names cannot be read.
    virtual std::optional<QStringList> attributeNames() const = 0;
    // The element at a screen point (asked of an application element).
    virtual Read elementAtPosition(float x, float y) const = 0;
    virtual void setMessagingTimeout(double seconds) = 0;

    // Whether the element is enabled (takes input, can be pressed); nothing
    // when its state cannot be read.
    virtual std::optional<bool> isEnabled() const { return std::nullopt; }
    // Whether the element is on screen now (not in a hidden tab or a closed
    // menu); nothing when its state cannot be read.
    virtual std::optional<bool> isShowing() const { return std::nullopt; }
    // Performs the named action ("AXPress": the element's press or click
    // action); true when the application reports it done.
    virtual bool performAction(const QString& name)
    {
        Q_UNUSED(name);
        return false;
    }

    // Two handles may denote one element; compare with these, never by pointer.
    virtual bool isEqual(const Element& other) const = 0;
    virtual std::size_t hashValue() const = 0;

protected:
    Element() = default;
    Element(const Element&) = default;
    Element& operator=(const Element&) = default;
};

// Entry point to the accessible trees of running applications.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process may read other applications.
    virtual bool isProcessTrusted() const = 0;
    // Never null; reads of an element for a process that is gone fail.
    virtual ElementRef applicationElement(qint32 processIdentifier) const = 0;

protected:
    Accessibility() = default;
    Accessibility(const Accessibility&) = default;
    Accessibility& operator=(const Accessibility&) = default;
};

} // namespace tt::ax
