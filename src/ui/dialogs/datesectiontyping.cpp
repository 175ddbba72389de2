#include "datesectiontyping.h"

#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>

namespace Vorn {

DateSectionTyping::DateSectionTyping(QDateTimeEdit* edit, QLineEdit* text)
    : QObject(edit), m_edit(edit), m_text(text)
{}

void DateSectionTyping::install(QDateTimeEdit* edit)
{
    auto* text = edit ? edit->findChild<QLineEdit*>() : nullptr;
    if (!text)
        return;
    auto* filter = new DateSectionTyping(edit, text);
    edit->installEventFilter(filter);
    text->installEventFilter(filter);
}

bool DateSectionTyping::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_text && event->type() == QEvent::MouseButtonRelease) {
        // After the edit has placed its cursor and made that section the current one.
        QMetaObject::invokeMethod(
            m_edit, [edit = m_edit] { edit->setSelectedSection(edit->currentSection()); },
            Qt::QueuedConnection);
        return false;
    }
    if (watched == m_edit && event->type() == QEvent::KeyPress)
        return separatorAlreadyPassed(static_cast<QKeyEvent*>(event)->text());
    return false;
}

// The edit has just moved on from a complete section: the next section is selected whole and the
// separator before it is the one being typed.
bool DateSectionTyping::separatorAlreadyPassed(const QString& typed) const
{
    if (typed.size() != 1 || typed.front().isLetterOrNumber() || !m_text->hasSelectedText())
        return false;
    const int start = m_text->selectionStart();
    return start > 0 && m_text->text().at(start - 1) == typed.front() &&
           m_text->selectedText() == m_edit->sectionText(m_edit->currentSection());
}

} // namespace Vorn
