#pragma once

#include "core/selection/platform_services.h"

class QClipboard;

namespace tt::platform {

// The desktop clipboard through QClipboard, whichever Qt platform plugin
// serves it. It holds one item; private type names (reverse-domain, without
// a "/") travel as "application/x-<name>". What another owner offered comes
// back under the names it offered, without the selection protocol's own
// targets. Needs a QGuiApplication; main thread only.
class QtClipboardPasteboard final : public selection::Pasteboard {
public:
    QtClipboardPasteboard();

    static QString mimeType(const QString& type);

    std::vector<QStringList> itemTypes() const override;
    std::optional<QByteArray> data(std::size_t item, const QString& type) const override;
    void clearContents() override;
    void setString(const QString& value, const QString& type) override;
    std::optional<QString> string(const QString& type) const override;
    // Items after the first are merged into it: the clipboard has one.
    void writeItems(const selection::PasteboardSnapshot& items) override;

private:
    QClipboard* clipboard_;
};

} // namespace tt::platform
