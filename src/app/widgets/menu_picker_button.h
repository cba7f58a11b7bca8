#pragma once

#include <QStringList>
#include <QToolButton>

#include <functional>
#include <optional>

namespace tt {

// A button whose menu opens on a click, drawn like the pickers beside it:
// its arrow centred at the trailing edge with room kept for it, where a tool
// button would put a small mark in its corner, over the text of a long
// title. Given `titles`, it is never narrower than the longest of the
// titles it answers needs, so that a row keeps still as the choice changes.
class MenuPickerButton final : public QToolButton {
public:
    explicit MenuPickerButton(QWidget* parent = nullptr, std::function<QStringList()> titles = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int arrowRoom() const;

    std::function<QStringList()> titles_;
    mutable std::optional<int> titlesWidth_;
    mutable bool titlesMeasuredWithIcon_ = false;
};

} // namespace tt
