#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace tt {

class SymbolView;

// The heading of a card section: an icon tile, the title and, when given,
// a subtitle that wraps onto as many lines as it needs.
class OrlinSectionHeading final : public QWidget {
    Q_OBJECT
public:
    OrlinSectionHeading(QString icon, QString title, std::optional<QString> subtitle, QWidget* parent = nullptr);

    QWidget* iconTile() const { return tile_; }
    SymbolView* iconSymbol() const { return symbol_; }
    QLabel* titleLabel() const { return title_; }
    // Null when the heading has no subtitle.
    QLabel* subtitleLabel() const { return subtitle_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* tile_ = nullptr;
    SymbolView* symbol_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
};

} // namespace tt
