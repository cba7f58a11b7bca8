/*
 * Lets a screen reader find an editor's accessible name on its viewport too. The installed factory
 * answers only for the viewport of a QPlainTextEdit or QTextEdit, and null for other objects
 * leaves them to the toolkit's own interfaces. The name is read from the editor at each query, so
 * a later change of it is followed.
 */
#include "app/widgets/named_text_viewports.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tt {
namespace {

QAbstractScrollArea* editorOf(QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    QWidget* parent = widget->parentWidget();
    QAbstractScrollArea* editor = qobject_cast<QPlainTextEdit*>(parent);
    if (!editor)
        editor = qobject_cast<QTextEdit*>(parent);
    // An editor has other child widgets, such as its scroll bars' containers; only the viewport
    // may take its name.
    return editor && editor->viewport() == widget ? editor : nullptr;
}

class NamedTextViewport final : public QAccessibleWidget {
public:
    explicit NamedTextViewport(QWidget* viewport) : QAccessibleWidget(viewport) {}

    QString text(QAccessible::Text kind) const override
    {
        QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty())
            return own;
        const QAbstractScrollArea* editor = editorOf(widget());
        return editor ? editor->accessibleName() : own;
    }
};

QAccessibleInterface* namedTextViewport(const QString& className, QObject* object)
{
    // A viewport is a plain widget; nothing else is asked of this factory.
    if (className != QLatin1String("QWidget") || !editorOf(object))
        return nullptr;
    return new NamedTextViewport(static_cast<QWidget*>(object));
}

} // namespace

void installNamedTextViewports()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(namedTextViewport);
}

} // namespace tt
