/*
 * Tests ImageView: setImage loads an image file by path, imageRect fits the image into a view
 * rectangle keeping its aspect ratio, and render() shows that only that rectangle is painted. The
 * test images are PNG files written into a temporary folder that lives as long as the test object.
 */
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "support/testenvironment.h"
#include "ui/mainwindow/imageview.h"

class ImageViewTest : public QObject
{
    Q_OBJECT

private slots:
    void imageKeepsItsAspectRatio_data();
    void imageKeepsItsAspectRatio();
    void paintsOnlyInsideTheFittedRectangle();
    void unreadableOrClearedImageShowsNothing();

private:
    QString writeImage(const QSize& size, const QColor& colour);
    QTemporaryDir folder;
};

// Names the file after its size, so images of different sizes do not overwrite each other; an
// empty path is returned when saving fails.
QString ImageViewTest::writeImage(const QSize& size, const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder.filePath(QStringLiteral("%1x%2.png").arg(size.width()).arg(size.height()));
    if (!image.save(path))
        return QString();
    return path;
}

void ImageViewTest::imageKeepsItsAspectRatio_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRectF>("drawn");

    // An image at least as wide as it is tall is scaled to the view's width, a taller one to its
    // height, and then centred: 200 x 100 in 300 x 300 becomes 300 x 150 at y = (300 - 150) / 2 =
    // 75.
    QTest::newRow("landscape fills the width, centred")
        << QSize(200, 100) << QSize(300, 300) << QRectF(0, 75, 300, 150);
    QTest::newRow("portrait fills the height, centred")
        << QSize(100, 200) << QSize(300, 300) << QRectF(75, 0, 150, 300);
    // 600 wide gives 600 x 300, and y = (100 - 300) / 2 = -100, past the view's top and bottom.
    QTest::newRow("landscape fills the width even when too tall")
        << QSize(200, 100) << QSize(600, 100) << QRectF(0, -100, 600, 300);
    QTest::newRow("square fills the width") << QSize(50, 50) << QSize(200, 100) << QRectF(0, -50, 200, 200);
}

void ImageViewTest::imageKeepsItsAspectRatio()
{
    QFETCH(QSize, image);
    QFETCH(QSize, view);
    QFETCH(QRectF, drawn);

    Vorn::ImageView imageView;
    imageView.setImage(writeImage(image, Qt::red));
    QVERIFY(imageView.hasImage());
    QCOMPARE(imageView.imageRect(QRectF(QPointF(0, 0), QSizeF(view))), drawn);
}

void ImageViewTest::paintsOnlyInsideTheFittedRectangle()
{
    Vorn::ImageView imageView;
    imageView.resize(300, 300);
    imageView.setImage(writeImage(QSize(200, 100), Qt::red));
    QImage shown(imageView.size(), QImage::Format_ARGB32);
    shown.fill(Qt::white);
    imageView.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    // The image covers y 75 to 225, so y 150 and 80 are red and y 40 and 260 keep the white fill.
    QCOMPARE(shown.pixelColor(150, 150), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(150, 80), QColor(Qt::red));
    QCOMPARE(shown.pixelColor(150, 40), QColor(Qt::white));
    QCOMPARE(shown.pixelColor(150, 260), QColor(Qt::white));
}

void ImageViewTest::unreadableOrClearedImageShowsNothing()
{
    Vorn::ImageView imageView;
    imageView.resize(100, 100);
    imageView.setImage(writeImage(QSize(20, 10), Qt::red));
    QVERIFY(imageView.hasImage());
    imageView.clearImage();
    QVERIFY(!imageView.hasImage());

    // A path with no file behind it leaves the view without an image and with nothing painted.
    imageView.setImage(folder.filePath(QStringLiteral("missing.png")));
    QVERIFY(!imageView.hasImage());
    QImage shown(imageView.size(), QImage::Format_ARGB32);
    shown.fill(Qt::white);
    imageView.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(shown.pixelColor(50, 50), QColor(Qt::white));
}

ORVELLE_TEST_MAIN(ImageViewTest)
#include "tst_imageview.moc"
