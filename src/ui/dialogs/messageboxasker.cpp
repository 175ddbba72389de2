/*
 * Builds a message box from a Question, runs it modally and maps the pressed button to an answer.
 */
#include "messageboxasker.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

#include "ui/dialogs/dialogparent.h"

namespace Vorn {

Question::Answer askWithMessageBox(const Question& question)
{
    // Over the window in front; that window may go while the question is up, and takes the box along.
    QPointer<QMessageBox> box(new QMessageBox(dialogParent()));
    box->setText(question.text);
    box->setInformativeText(question.informativeText);
    if (question.withCancel) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    } else {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Only the two-button form makes No the default, so Return there declines.
        box->setDefaultButton(QMessageBox::No);
    }
    // An empty text keeps the standard label.
    if (!question.yesText.isEmpty())
        box->button(QMessageBox::Yes)->setText(question.yesText);
    if (!question.noText.isEmpty())
        box->button(QMessageBox::No)->setText(question.noText);
    const int answer = box->exec();
    // The answer is copied first; if the parent took the box down, the pointer is null and delete
    // does nothing.
    delete box.data();
    switch (answer) {
    case QMessageBox::Yes:
        return Question::Answer::Yes;
    case QMessageBox::No:
        return Question::Answer::No;
    default:
        // Any other close, Escape or the title bar, lands here: Cancel when offered, else No.
        return question.withCancel ? Question::Answer::Cancel : Question::Answer::No;
    }
}

} // namespace Vorn
