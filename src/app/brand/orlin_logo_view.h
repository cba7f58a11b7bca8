#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

namespace tt {

// The square logo in a rounded frame; the paper-clip mark in the tint colour
// when the logo artwork is not installed.
class OrlinLogoView final : public QWidget {
    Q_OBJECT
public:
    explicit OrlinLogoView(qreal size, QWidget* parent = nullptr);
    // With the given artwork in place of the installed one.
    OrlinLogoView(qreal size, std::optional<QImage> logo, QWidget* parent = nullptr);

    qreal logoSize() const { return size_; }
    bool showsArtwork() const { return logo_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The installed artwork, drawn for the pixels the view covers now.
    int artworkSide() const;

    qreal size_;
    // Drawn from the installed artwork rather than given.
    bool installed_ = false;
    std::optional<QImage> logo_;
};

} // namespace tt
