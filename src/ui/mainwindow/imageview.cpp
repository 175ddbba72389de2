/*
 * Draws one image scaled to the widget with its aspect ratio kept. setImage stores the image and
 * its width and height ratios, imageRect turns those into a centred target rectangle, and
 * paintEvent draws the whole image into it.
 */
#include "imageview.h"

#include <QPaintEvent>
#include <QPainter>

namespace Vorn {

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{}

void ImageView::setImage(const QString& path)
{
    setImage(QImage(path));
}

void ImageView::setImage(const QImage& newImage)
{
    image = newImage;
    // The ratios are only computed for a non-null image, since a zero width or height would divide
    // by zero.
    if (!image.isNull()) {
        widthRatio = float(image.width()) / float(image.height());
        heightRatio = float(image.height()) / float(image.width());
        portrait = image.height() > image.width();
    }
    update();
}

void ImageView::clearImage()
{
    image = QImage();
    update();
}

QRectF ImageView::imageRect(const QRectF& area) const
{
    const qreal width = area.width();
    const qreal height = area.height();
    // For example, a 300×600 portrait image has widthRatio 0.5. In a 400×200 area it is drawn 100
    // wide at x = (400 − 100) / 2 = 150.
    if (portrait)
        return QRectF((width - widthRatio * height) * 0.5, 0, widthRatio * height, height);
    return QRectF(0, (height - heightRatio * width) * 0.5, width, heightRatio * width);
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (image.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(imageRect(QRectF(rect())), image, QRectF(QPointF(0, 0), QSizeF(image.size())));
}

} // namespace Vorn
