#include "platform/common/qt_clipboard_pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tt::platform {

QtClipboardPasteboard::QtClipboardPasteboard() : clipboard_(QGuiApplication::clipboard()) {}

namespace {

// Targets of the X selection protocol itself, which every owner adds to what
// it offers (Qt too, once it serves the restored contents): data to nobody.
bool isSelectionProtocolTarget(const QString& format)
{
    for (const char* target : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION",
                               "INSERT_PROPERTY"}) {
        if (format == QLatin1String(target)) {
            return true;
        }
    }
    return false;
}

} // namespace

QString QtClipboardPasteboard::mimeType(const QString& type)
{
    // Reverse-domain private names travel as MIME types; a bare X target
    // name (COMPOUND_TEXT) that another owner offered goes back as itself.
    if (type.contains(u'/') || !type.contains(u'.')) {
        return type;
    }
    return QStringLiteral("application/x-") + type;
}

std::vector<QStringList> QtClipboardPasteboard::itemTypes() const
{
    const QMimeData* current = clipboard_->mimeData();
    if (!current) {
        return {};
    }
    // Every type the owner offers, byte for byte; Qt's own image type is a
    // decoded copy of those and would come back as something else.
    QStringList formats = current->formats();
    formats.removeAll(QStringLiteral("application/x-qt-image"));
    formats.removeIf(isSelectionProtocolTarget);
    if (formats.isEmpty()) {
        return {};
    }
    return {formats};
}

std::optional<QByteArray> QtClipboardPasteboard::data(std::size_t item, const QString& type) const
{
    const QMimeData* current = clipboard_->mimeData();
    if (item != 0 || !current || !current->hasFormat(type)) {
        return std::nullopt;
    }
    return current->data(type);
}

void QtClipboardPasteboard::clearContents()
{
    clipboard_->clear();
}

void QtClipboardPasteboard::setString(const QString& value, const QString& type)
{
    auto* next = new QMimeData;
    // Keep what this process put there before; another owner's contents are
    // not merged (the callers clear first).
    if (clipboard_->ownsClipboard()) {
        if (const QMimeData* current = clipboard_->mimeData()) {
            for (const QString& format : current->formats()) {
                next->setData(format, current->data(format));
            }
        }
    }
    const QString mime = mimeType(type);
    if (mime == QLatin1String("text/plain")) {
        next->setText(value);
    } else {
        next->setData(mime, value.toUtf8());
    }
    clipboard_->setMimeData(next);
}

std::optional<QString> QtClipboardPasteboard::string(const QString& type) const
{
    const QMimeData* current = clipboard_->mimeData();
    if (!current) {
        return std::nullopt;
    }
    const QString mime = mimeType(type);
    if (mime == QLatin1String("text/plain")) {
        return current->hasText() ? std::optional<QString>(current->text()) : std::nullopt;
    }
    if (!current->hasFormat(mime)) {
        return std::nullopt;
    }
    return QString::fromUtf8(current->data(mime));
}

void QtClipboardPasteboard::writeItems(const selection::PasteboardSnapshot& items)
{
    auto* next = new QMimeData;
    for (const auto& item : items) {
        for (const auto& [type, bytes] : item) {
            const QString mime = mimeType(type);
            if (!next->hasFormat(mime)) {
                next->setData(mime, bytes);
            }
        }
    }
    clipboard_->setMimeData(next);
}

} // namespace tt::platform
