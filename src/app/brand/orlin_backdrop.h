#pragma once

#include <QWidget>

namespace tt {

// The warm window background; views put it beneath their content.
class OrlinBackdrop final : public QWidget {
    Q_OBJECT
public:
    explicit OrlinBackdrop(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tt
