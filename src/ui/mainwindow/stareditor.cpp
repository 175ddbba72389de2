#include "stareditor.h"

#include <cmath>

#include <QMouseEvent>
#include <QPainter>

StarEditor::StarEditor(QWidget* parent) : QWidget(parent), m_starRating(0, 5)
{
    setMouseTracking(true);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize StarEditor::sizeHint() const
{
    return m_starRating.sizeHint();
}

void StarEditor::setStarRating(const StarRating& rating)
{
    m_starRating = rating;
    committedStarCount = rating.starCount();
    update();
}

StarRating StarEditor::starRating() const
{
    return m_starRating;
}

int StarEditor::starAtPosition(int x) const
{
    const int width = m_starRating.sizeHint().width();
    const int maxStars = m_starRating.maxStarCount();
    if (maxStars < 1)
        return -1;
    const int offset = (m_starRating.paintRect().width() - width) / 2;
    const int step = width / maxStars;
    if (step == 0)
        return -1;
    const int place = (x - offset) / step;
    return place >= 0 && place < maxStars ? place + 1 : -1;
}

void StarEditor::mouseMoveEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(std::lround(event->position().x()));
    const int star = starAtPosition(x);
    if (star != m_starRating.starCount() && star != -1) {
        m_starRating.setStarCount(star);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void StarEditor::mouseReleaseEvent(QMouseEvent* event)
{
    committedStarCount = m_starRating.starCount();
    emit editingFinished();
    QWidget::mouseReleaseEvent(event);
}

void StarEditor::leaveEvent(QEvent* event)
{
    m_starRating.setStarCount(committedStarCount);
    m_starRating.setMaxStarCount(5);
    update();
    QWidget::leaveEvent(event);
}

void StarEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_starRating.paint(&painter, rect(), palette(), StarRating::Editable, false);
}
