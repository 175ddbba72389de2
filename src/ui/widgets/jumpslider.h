#pragma once

#include <QSlider>

namespace Vorn {

// A slider whose handle jumps to where its groove is clicked and can be dragged on from there. The
// value it lands on comes as one change, ended by sliderReleased(), the same as a drag; the page
// step is left to the keys. GUI thread.
class JumpSlider : public QSlider
{
    Q_OBJECT

public:
    explicit JumpSlider(QWidget* parent = nullptr);
    explicit JumpSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The value under a point of the widget, along the groove.
    int valueAt(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

} // namespace Vorn
