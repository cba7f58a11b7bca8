#pragma once

#include "core/models/capture.h"

#include <set>

#include <QString>

class QBoxLayout;
class QEvent;
class QObject;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tt {

class RecordLabelSelector;

// What the record sheets and the capture panel share.
namespace record_sheet {

struct Header {
    QBoxLayout* layout = nullptr;
    QLabel* title = nullptr;
    QLabel* subtitle = nullptr;
};
// The logo, the title in large bold type and the subtitle in the secondary colour.
Header header(const QString& title, const QString& subtitle, QWidget* parent);

struct Labels {
    QBoxLayout* layout = nullptr;
    RecordLabelSelector* selector = nullptr;
};
// "Labels" over the label selector.
Labels labels(std::set<RecordLabel> selection, QWidget* parent);

// "Low", "Medium", "High", each carrying its priority.
QComboBox* priorityPicker(TaskPriority selected, QWidget* parent);
TaskPriority priorityOf(const QComboBox* picker);

struct Notes {
    QBoxLayout* layout = nullptr;
    QPlainTextEdit* editor = nullptr;
    QLabel* placeholder = nullptr;
};
// "Notes (optional)" over an editor that shows "Add context or details…"
// while empty; the placeholder lets clicks through to the editor.
Notes notes(const QString& text, QWidget* parent);

// The prominent save button tinted with the brand accent, with a symbol.
QPushButton* accentButton(const QString& symbolName, const QString& text, QWidget* parent);

// `field` under a caption naming it (the caption's object name is the
// field's followed by "Caption").
QBoxLayout* captioned(const QString& caption, QWidget* field, QWidget* parent);

// The one limit on a record's name, for creating and editing alike: 500
// characters, counted after trimming.
bool exceedsTitleLimit(const QString& title);
QString titleLimitMessage();
// The note under the name field that says so; hidden until needed.
QLabel* titleLimitNote(QWidget* parent);

// The note under the name field when it is empty: why the main button is off.
QLabel* nameRequiredNote(const QString& text, QWidget* parent);

// A sheet's body: its form scrolls above a footer that stays in view (the
// message and the buttons), so that the main button is never below the
// fold. The form is never squeezed below its natural height: the sheet
// scrolls instead.
struct ScrollingBody {
    QScrollArea* scroll = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    QWidget* footer = nullptr;
    QVBoxLayout* footerColumn = nullptr;
};
ScrollingBody scrollingBody(QWidget* sheet);
// Makes the sheet's window as tall as the whole body wants, within the
// screen; it never shrinks it. Called when the sheet opens and whenever
// its content grows (a due date, a message).
void fitWindowToBody(QWidget* sheet, const ScrollingBody& body);

// Both sheets answer Escape with Cancel and Ctrl+Return (or keypad Enter)
// with their main button, from any field. Key events go to a filter on the
// sheet and every child, because QShortcut needs an active window.
void watchKeys(QWidget* sheet, QObject* filter);
enum class SheetKey { none, cancel, confirm };
SheetKey sheetKey(const QEvent* event);

} // namespace record_sheet
} // namespace tt
