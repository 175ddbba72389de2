#include "messageboxasker.h"

#include <QMessageBox>

Vorn::Question::Answer askWithMessageBox(const Vorn::Question& question)
{
    QMessageBox box;
    box.setText(question.text);
    box.setInformativeText(question.informativeText);
    if (question.withCancel) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
    }
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Vorn::Question::Answer::Yes;
    case QMessageBox::No:
        return Vorn::Question::Answer::No;
    default:
        return question.withCancel ? Vorn::Question::Answer::Cancel : Vorn::Question::Answer::No;
    }
}
