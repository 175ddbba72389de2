#include "jumpslider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

namespace Vorn {

JumpSlider::JumpSlider(QWidget* parent) : QSlider(parent)
{}

JumpSlider::JumpSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{}

int JumpSlider::valueAt(const QPoint& point) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle's centre follows the groove less half a handle at either end.
    if (orientation() == Qt::Horizontal) {
        const int start = groove.x() + handle.width() / 2;
        const int span = groove.width() - handle.width();
        return QStyle::sliderValueFromPosition(minimum(), maximum(), point.x() - start, span,
                                               option.upsideDown);
    }
    const int start = groove.y() + handle.height() / 2;
    const int span = groove.height() - handle.height();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), point.y() - start, span, option.upsideDown);
}

void JumpSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || isSliderDown()) {
        QSlider::mousePressEvent(event);
        return;
    }
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QPoint point = event->position().toPoint();
    const QStyle::SubControl hit = style()->hitTestComplexControl(QStyle::CC_Slider, &option, point, this);
    if (hit == QStyle::SC_SliderGroove) {
        // Down first: the move is part of the press, saved when the button is let go.
        setSliderDown(true);
        setSliderPosition(valueAt(point));
    }
    // The handle is under the pointer now: the press goes on as a drag.
    QSlider::mousePressEvent(event);
}

void JumpSlider::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    // Should the press not have become a drag, the jump still ends with the button.
    if (isSliderDown() && event->buttons() == Qt::NoButton)
        setSliderDown(false);
}

} // namespace Vorn
