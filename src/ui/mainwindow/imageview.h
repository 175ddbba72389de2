#pragma once

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace Vorn {

// Shows one image scaled to fit with its aspect ratio kept: a portrait image fills the height, a
// landscape or square one the width, centred in the other direction.
class ImageView : public QWidget
{
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);

    // A file that cannot be read gives an empty view.
    void setImage(const QString& path);
    // An image read elsewhere (off the GUI thread).
    void setImage(const QImage& newImage);
    void clearImage();

    bool hasImage() const { return !image.isNull(); }
    // Where the image is drawn inside `area`.
    QRectF imageRect(const QRectF& area) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image;
    float widthRatio = 0;
    float heightRatio = 0;
    bool portrait = false;
};

} // namespace Vorn
