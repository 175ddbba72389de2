#pragma once

#include <QObject>

class QDateTimeEdit;
class QLineEdit;

namespace Vorn {

// Lets a date be typed into a date edit the way it reads, digit by digit and with its separators:
// "03/07/2027" gives March 7, 2027. Two habits of the bare edit lose such input: a click leaves the
// cursor inside a section that is already full, so the digits typed there are refused; and once a
// section is complete the edit moves on by itself, so the separator typed next skips a further
// section. With this filter a click selects the section under the pointer, and a separator typed
// right after such a move is taken as already done. GUI thread.
class DateSectionTyping : public QObject
{
    Q_OBJECT

public:
    // Lives as long as `edit`.
    static void install(QDateTimeEdit* edit);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DateSectionTyping(QDateTimeEdit* edit, QLineEdit* text);
    bool separatorAlreadyPassed(const QString& typed) const;

    QDateTimeEdit* m_edit;
    QLineEdit* m_text;
};

} // namespace Vorn
