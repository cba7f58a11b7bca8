#pragma once

#include <QScrollArea>

namespace tt {

// Content above a list (a window's title, its timers and filters) that
// gives way to the list in a short window: it takes its whole height where
// there is room, and otherwise shrinks down to `leastHeight`, scrolling
// vertically; never below its tallest control's height. Never sideways:
// its content follows its width.
class GivingWayArea final : public QScrollArea {
    Q_OBJECT
public:
    GivingWayArea(QWidget* content, int leastHeight, QWidget* parent = nullptr);

    // The height it shrinks down to in a short window.
    void setLeastHeight(int height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int contentHeight() const;
    int tallestControlHeight() const;

    int leastHeight_;
    int laidOutWidth_ = -1;
};

} // namespace tt
