#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace tt {

class SymbolView;

// A status or error line: an icon, the message as written (selectable, it
// wraps when long) on a lightly tinted rounded background.
class OrlinStatusBanner final : public QWidget {
    Q_OBJECT
public:
    OrlinStatusBanner(QString message, bool isError, QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    bool isError() const { return isError_; }
    SymbolView* symbol() const { return symbol_; }
    QLabel* messageLabel() const { return label_; }
    // The tint behind the row.
    QColor backgroundColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString message_;
    bool isError_;
    SymbolView* symbol_ = nullptr;
    QLabel* label_ = nullptr;
};

} // namespace tt
