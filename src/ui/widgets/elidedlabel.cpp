#include "elidedlabel.h"

#include <algorithm>

#include <QFontMetrics>
#include <QResizeEvent>

#include "ui/widgets/nameelision.h"

namespace Vorn {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    showFitting();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width =
        fontMetrics().horizontalAdvance(m_fullText) + 2 * margin() + margins.left() + margins.right();
    return {width, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    showFitting();
}

void ElidedLabel::showFitting()
{
    // Until it is laid out its width means nothing; the first resize cuts the text.
    const int room = contentsRect().width() - 2 * margin();
    const QString shown =
        isVisible() ? fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, std::max(room, 0)) : m_fullText;
    if (shown != text())
        QLabel::setText(shown);
    const bool cut = shown != m_fullText;
    setToolTip(cut ? NameElision::toolTip(m_fullText) : QString());
    // A screen reader reads the whole text, never the cut one.
    setAccessibleName(cut ? m_fullText : QString());
}

} // namespace Vorn
