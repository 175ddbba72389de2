/*
 * A widget that edits a star rating. Mouse moves only preview a count in the held rating, while
 * keys, a release, setStarRating() and the accessibility slider commit one. committedStarCount is
 * what a leave restores and what commitStarCount() compares with, so editingFinished() follows a
 * key only on a change but follows every release. announce() tells an active screen reader of each
 * commit.
 */
#include "stareditor.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/mainwindow/stareditoraccessible.h"

namespace Vorn {

StarEditor::StarEditor(QWidget* parent) : QWidget(parent), m_starRating(0, 5)
{
    StarEditorAccessible::install();
    // Tracking delivers moves with no button held, which the hover preview needs.
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Neither opaque nor auto-filled, so the cell under the editor shows between the stars.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Reached with Tab and clicked into; the wheel scrolls past it.
    setFocusPolicy(Qt::StrongFocus);
}

QSize StarEditor::sizeHint() const
{
    return m_starRating.sizeHint();
}

void StarEditor::setStarRating(const StarRating& rating)
{
    m_starRating = rating;
    // The rating set from the model counts as committed. Leaving the widget goes back to it, and a
    // key giving the same count emits nothing.
    committedStarCount = rating.starCount();
    update();
    announce();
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
    // Where paintEvent() puts them: a rating just set carries no painted rectangle yet.
    const int offset = (rect().width() - width) / 2;
    const int step = width / maxStars;
    if (step == 0)
        return -1;
    if (x < offset)
        return -1; // left of the first place (a division would round toward it)
    const int place = (x - offset) / step;
    return place < maxStars ? place + 1 : -1;
}

void StarEditor::commitStarCount(int count)
{
    // E.g. Left at 0 stars clamps -1 back to 0, which equals the committed count, so nothing is
    // emitted.
    count = std::clamp(count, 0, m_starRating.maxStarCount());
    m_starRating.setStarCount(count);
    update();
    if (count == committedStarCount)
        return;
    committedStarCount = count;
    announce();
    emit editingFinished();
}

QString StarEditor::ratingText() const
{
    return tr("%1 of %2 stars")
        .arg(QString::number(m_starRating.starCount()), QString::number(m_starRating.maxStarCount()));
}

void StarEditor::announce()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent changed(this, m_starRating.starCount());
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

void StarEditor::keyPressEvent(QKeyEvent* event)
{
    const int count = m_starRating.starCount();
    const int key = event->key();
    // A digit above the places, such as 7 with 5 places, falls through to the switch and so to the
    // default handling.
    if (key >= Qt::Key_0 && key <= Qt::Key_9 && key - Qt::Key_0 <= m_starRating.maxStarCount()) {
        commitStarCount(key - Qt::Key_0);
        return;
    }
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Minus:
        commitStarCount(count - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Plus:
        commitStarCount(count + 1);
        return;
    case Qt::Key_Home:
        commitStarCount(0);
        return;
    case Qt::Key_End:
        commitStarCount(m_starRating.maxStarCount());
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void StarEditor::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void StarEditor::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void StarEditor::mouseMoveEvent(QMouseEvent* event)
{
    const int x = static_cast<int>(std::lround(event->position().x()));
    const int star = starAtPosition(x);
    // -1, outside the places, keeps the last preview instead of clearing it.
    if (star != m_starRating.starCount() && star != -1) {
        m_starRating.setStarCount(star);
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void StarEditor::mouseReleaseEvent(QMouseEvent* event)
{
    // A release commits whatever the hover showed and emits even when the count did not change.
    committedStarCount = m_starRating.starCount();
    announce();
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
    if (!hasFocus())
        return;
    // The stars are the accent colour whatever the state: this frame says where the keys go.
    QRect frame(QPoint(0, 0), m_starRating.sizeHint().grownBy(QMargins(1, 2, 1, 2)).boundedTo(size()));
    frame.moveCenter(rect().center());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(frame).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
}

} // namespace Vorn
