#include "removefilter.h"
#include "ui_removefilter.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include <QLayout>
#include <QItemSelectionModel>
#include <QSqlQueryModel>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "ui/dialogs/filterremoval.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/nameelision.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

QSharedPointer<RemoveFilter> RemoveFilter::create(FilterType type, long long id, QString name)
{
    QSharedPointer<RemoveFilter> dialog(new RemoveFilter(type, id, std::move(name), nullptr));
    dialog->load();
    return dialog;
}

RemoveFilter::RemoveFilter(FilterType type, long long filterId, QString filterName, QWidget* parent)
    : QDialog(parent), ui(new Ui::RemoveFilter), filterType(type), id(filterId), name(std::move(filterName)),
      m_removal(new FilterRemoval(type, filterId, this))
{
    ui->setupUi(this);
    FocusRing::drawFocusAlways(this);
    // The default answer looks no different focused.
    FocusRing::ringWhenFocused(ui->cancelButton);
    connect(ui->cancelButton, &QPushButton::released, this, &RemoveFilter::cancel);
    connect(ui->removeButton, &QPushButton::released, this, &RemoveFilter::remove);
    connect(m_removal, &FilterRemoval::affectedProjectsLoaded, this, &RemoveFilter::showAffectedProjects);
    connect(m_removal, &FilterRemoval::removed, this, [this] { done(1); });
}

RemoveFilter::~RemoveFilter()
{
    // The list's model leaves for the queue's thread with m_removal: the view lets go of it first,
    // so that it never shows a model being deleted there.
    showList(nullptr);
    delete ui;
}

void RemoveFilter::load()
{
    if (!m_removal->isRemovable()) {
        removalRefused = true;
        return;
    }
    typeName = m_removal->typeName();
    QString prompt = ui->promptLabel->text();
    if (filterType == FilterType::SAVED_SEARCH) {
        ui->questionLabel->hide();
        ui->listView->hide();
        ui->removeButton->setEnabled(true);
        // With the list hidden Remove would come first and take Return: the safe answer has it.
        ui->cancelButton->setFocus(Qt::OtherFocusReason);
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    } else if (filterTypeIsStatus(filterType)) {
        if (m_removal->isDefaultStatus()) {
            removalRefused = true;
            showCriticalError(tr("Cannot delete default status!"), Exception(QString()));
            done(0);
            return;
        }
        prompt = tr("Are you sure you want to remove %1 '%2'?");
    }
    setWindowTitle(tr("Remove %1").arg(typeName));
    // One pass: a name holding "%1" stays text. A long name is cut, so the dialog keeps to the screen.
    ui->promptLabel->setText(prompt.arg(typeName, shownName()));
    if (shownName() != name)
        ui->promptLabel->setToolTip(name);
    ui->listView->setModel(nullptr);
    m_removal->loadAffectedProjects();
}

int RemoveFilter::exec()
{
    if (removalRefused)
        return 0;
    return QDialog::exec();
}

// The view's selection model watches the model shown: it goes with it, since a model let go of
// is deleted on the queue's thread.
void RemoveFilter::showList(QSqlQueryModel* model)
{
    QItemSelectionModel* const previous = ui->listView->selectionModel();
    ui->listView->setModel(model);
    delete previous;
}

QString RemoveFilter::shownName() const
{
    return NameElision::elided(name, font());
}

// "1 projects" and "0 projects... all of these projects" read wrong: one project and none have
// sentences of their own.
QString RemoveFilter::questionTemplate(int count) const
{
    if (count == 0)
        return filterTypeIsStatus(filterType)
                   ? tr("No project has the status '%1'. It can be removed without changing any project.")
                   : tr("'%1' is not used by any project.");
    if (filterTypeIsStatus(filterType)) {
        if (count == 1)
            return tr("This status is used by 1 project. If this status is removed, that project will "
                      "have its status of '%1' set to default.");
        return tr("This status is used by %2 projects. If this status is removed, all of these projects "
                  "will have their previous status of '%1' set to default.");
    }
    if (count == 1)
        return tr("'%1' is used by 1 project. The reference will be removed but the project will remain.");
    return tr("'%1' is used by %2 projects. The references will be removed but the projects will remain.");
}

void RemoveFilter::showAffectedProjects(int count)
{
    showList(m_removal->affectedProjects());
    // One pass: a name holding "%2" stays text.
    const QString question = questionTemplate(count);
    ui->questionLabel->setText(count <= 1 ? question.arg(shownName())
                                          : question.arg(shownName(), QString::number(count)));
    ui->removeButton->setEnabled(true);
}

void RemoveFilter::remove()
{
    const QString headline = tr("Could not remove filter");
    try {
        m_removal->remove();
    } catch (...) {
        reportCaughtException(lcUi(), headline);
    }
}

void RemoveFilter::cancel()
{
    done(0);
}

} // namespace Vorn
