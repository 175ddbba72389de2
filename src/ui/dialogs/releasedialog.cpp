/*
 * Builds and runs the dialog that edits one project's release details. load() queues a read of the
 * project's row; its callback fills the form and enables the inputs, which stay disabled until
 * then. Save turns the form into an UPDATE queued the same way, and that task's success or SQL
 * error callback ends the dialog as Accepted or Rejected. While the UPDATE is pending, m_saving
 * makes reject() wait for that outcome. The date edit and the month calendar follow each other,
 * and both are enabled only while "Publicly released" is checked.
 */
#include "releasedialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "database/querytask.h"
#include "database/rowstask.h"
#include "database/taskmanager.h"
#include "ui/calendar/monthlycalendar.h"
#include "ui/dialogs/datesectiontyping.h"
#include "database/releasedetails.h"
#include "ui/widgets/accessibility.h"
#include "ui/widgets/datetext.h"
#include "ui/widgets/focusreturn.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/uilogging.h"
#include "ui/widgets/wheelguard.h"
#include "ui/widgets/windowgeometry.h"

namespace Vorn {

namespace {

// Adds one row to rows, made of a right-aligned label and a line edit in a frame of its own, and
// returns the edit. The edit frame is named editName plus "Frame", so "isrcEdit" gives
// "isrcEditFrame". The label becomes the edit's accessible name.
QLineEdit* addTextRow(QVBoxLayout* rows, const char* frameName, const char* labelName, const QString& label,
                      const char* editName, const QString& toolTip, const QString& placeholder)
{
    // Made without a parent; rows->addWidget() below puts it under the form that owns rows.
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setMinimumHeight(36);
    auto* layout = new QHBoxLayout(frame);
    auto* text = new QLabel(label, frame);
    text->setObjectName(QString::fromLatin1(labelName));
    text->setMinimumWidth(90);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(text);
    auto* editFrame = new QFrame(frame);
    editFrame->setObjectName(QString::fromLatin1(editName) + QStringLiteral("Frame"));
    editFrame->setMinimumSize(387, 6);
    editFrame->setMaximumHeight(32);
    auto* editLayout = new QHBoxLayout(editFrame);
    editLayout->setContentsMargins(0, 0, 0, 0);
    auto* edit = new QLineEdit(editFrame);
    edit->setObjectName(QString::fromLatin1(editName));
    edit->setMinimumHeight(32);
    edit->setToolTip(toolTip);
    edit->setPlaceholderText(placeholder);
    Accessibility::nameByLabel(text, edit);
    editLayout->addWidget(edit);
    layout->addWidget(editFrame);
    rows->addWidget(frame);
    return edit;
}

} // namespace

// load() and finished() take a weak reference through sharedFromThis(), so the dialog has to be
// owned by a QSharedPointer before either runs. Because the load is only queued, the caller gets
// the form back while it is still empty and disabled.
QSharedPointer<ReleaseDialog> ReleaseDialog::create(long long projectID)
{
    QSharedPointer<ReleaseDialog> dialog = QSharedPointer<ReleaseDialog>::create(projectID);
    dialog->load();
    return dialog;
}

ReleaseDialog::ReleaseDialog(long long id, QWidget* parent) : QDialog(parent), projectID(id)
{
    buildForm();
    // A project ID below 1 leaves the form built but with no connections; exec() then closes and
    // returns 0 without showing it.
    if (projectID < 1) {
        invalidProjectID = true;
        return;
    }
    connect(doneButton, &QPushButton::released, this, &ReleaseDialog::finished);
    connect(cancelButton, &QPushButton::released, this, &ReleaseDialog::cancel);
    connect(releaseDateEdit, &QDateEdit::userDateChanged, this, &ReleaseDialog::releaseDateChanged);
    connect(publiclyReleasedCheckbox, &QCheckBox::stateChanged, this,
            &ReleaseDialog::publiclyReleasedCheckboxChanged);
    // These inputs stay disabled until fill() runs. If the read finds no row, they stay that way,
    // while Cancel stays usable.
    for (QWidget* input :
         std::initializer_list<QWidget*>{releaseNameEdit, artistNameEdit, releaseDateEdit, isrcEdit, upcEdit,
                                         isCompletedCheckbox, publiclyReleasedCheckbox, doneButton})
        input->setEnabled(false);
    // A day picked in the calendar becomes the date in the edit.
    connect(releaseCalendar, &Calendar::dateWasSelected, this,
            [this](QDate date) { releaseDateEdit->setDate(date); });
    // Opens on the first field, once the load has filled and enabled it.
    (new FocusReturn(this))->focusWhenEnabled(releaseNameEdit);
    FocusRing::drawFocusAlways(this);
    // Return in a field saves; the default button looks no different focused.
    doneButton->setDefault(true);
    FocusRing::ringWhenFocused(doneButton);
}

void ReleaseDialog::buildForm()
{
    setObjectName(QStringLiteral("ReleaseDialog"));
    setWindowTitle(tr("Release Details"));
    resize(548, 922);
    // The form scrolls and the buttons stay below it: on a laptop screen the dialog is made
    // shorter than the form (see exec()), and Save and Cancel must still be in reach.
    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    dialogLayout->setSpacing(0);
    auto* scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("formScrollArea"));
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Only the fields take the focus; the form scrolls to the one that has it.
    scrollArea->setFocusPolicy(Qt::NoFocus);
    // The scroll area is the connection's context, so the connection ends when the scroll area is
    // destroyed. Only widgets inside the form are scrolled to; the buttons below it are left
    // alone.
    connect(qApp, &QApplication::focusChanged, scrollArea, [scrollArea](QWidget*, QWidget* now) {
        if (now && scrollArea->widget() && scrollArea->widget()->isAncestorOf(now))
            scrollArea->ensureWidgetVisible(now);
    });
    scrollArea->verticalScrollBar()->setAccessibleName(tr("Release details"));
    auto* form = new QWidget(scrollArea);
    form->setObjectName(QStringLiteral("formWidget"));
    auto* rows = new QVBoxLayout(form);
    rows->setObjectName(QStringLiteral("verticalLayout_3"));
    rows->setSpacing(10);
    // Keeps the default side margins, puts 10 above the first row and none below the calendar.
    const QMargins margins = rows->contentsMargins();
    rows->setContentsMargins(margins.left(), 10, margins.right(), 0);
    releaseNameEdit = addTextRow(rows, "nameFrame", "releaseNameLabel", tr("Release name"), "releaseNameEdit",
                                 tr("The name of the publicly released track"), tr("Song name"));
    artistNameEdit =
        addTextRow(rows, "artistFrame", "releaseArtistLabel", tr("Release artist"), "artistNameEdit",
                   tr("The name of the artist this track was released as"), tr("Artist"));
    albumEdit = addTextRow(rows, "albumFrame", "albumLabel", tr("Album"), "albumEdit",
                           tr("The name of the album the track was released on"), tr("Album"));
    isrcEdit = addTextRow(rows, "isrcFrame", "isrcLabel", tr("ISRC"), "isrcEdit",
                          tr("The ISRC registration code for the released track"), tr("ISRC "));
    upcEdit = addTextRow(rows, "upcFrame", "isrcLabel_2", tr("UPC"), "upcEdit",
                         tr("The UPC code for the album or released track"), tr("UPC"));

    auto* checkboxFrame = new QFrame(form);
    checkboxFrame->setObjectName(QStringLiteral("checkboxFrame"));
    checkboxFrame->setMinimumHeight(75);
    auto* checks = new QVBoxLayout(checkboxFrame);
    checks->setSpacing(23);
    isCompletedCheckbox = new QCheckBox(tr("Completed"), checkboxFrame);
    isCompletedCheckbox->setObjectName(QStringLiteral("isCompletedCheckbox"));
    publiclyReleasedCheckbox = new QCheckBox(tr("Publicly released"), checkboxFrame);
    publiclyReleasedCheckbox->setObjectName(QStringLiteral("publiclyReleasedCheckbox"));
    checks->addWidget(isCompletedCheckbox);
    checks->addWidget(publiclyReleasedCheckbox);
    rows->addWidget(checkboxFrame);

    auto* calendarFrame = new QFrame(form);
    calendarFrame->setObjectName(QStringLiteral("releaseCalendarFrame"));
    auto* calendarLayout = new QVBoxLayout(calendarFrame);
    calendarLayout->setContentsMargins(0, 0, 0, 0);
    calendarLayout->setSpacing(0);
    // Disabled until fill() enables it, and only if the project is publicly released.
    releaseDateFrame = new QFrame(calendarFrame);
    releaseDateFrame->setObjectName(QStringLiteral("releaseDateFrame"));
    releaseDateFrame->setEnabled(false);
    auto* dateRow = new QHBoxLayout(releaseDateFrame);
    auto* dateLabel = new QLabel(tr("Release date"), releaseDateFrame);
    dateLabel->setObjectName(QStringLiteral("releaseDateLabel"));
    dateLabel->setMinimumWidth(90);
    dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    releaseDateEdit = new QDateEdit(releaseDateFrame);
    releaseDateEdit->setObjectName(QStringLiteral("releaseDateEdit"));
    releaseDateEdit->setDisplayFormat(DateText::editFormat(QLocale()));
    releaseDateEdit->setMinimumSize(87, 31);
    Accessibility::nameByLabel(dateLabel, releaseDateEdit);
    DateSectionTyping::install(releaseDateEdit);
    // The form scrolls under the wheel; the date changes only once the user is in the field.
    WheelGuard::protect(releaseDateEdit);
    dateRow->addWidget(dateLabel);
    dateRow->addWidget(releaseDateEdit);
    dateRow->addStretch();
    calendarLayout->addWidget(releaseDateFrame);
    // Starts on today; fill() moves it to the date that is shown.
    releaseCalendar = new MonthlyCalendar(calendarFrame, QDate::currentDate());
    releaseCalendar->setObjectName(QStringLiteral("releaseCalendar"));
    releaseCalendar->setMinimumSize(324, 348);
    calendarLayout->addWidget(releaseCalendar);
    rows->addWidget(calendarFrame);
    // Scrolled rather than squeezed: every row keeps the height its contents ask for.
    form->setMinimumHeight(form->sizeHint().height());
    scrollArea->setWidget(form);
    // Stretch 1 gives the scroll area all the spare height, so the button frame keeps its own
    // height.
    dialogLayout->addWidget(scrollArea, 1);

    auto* buttonFrame = new QFrame(this);
    buttonFrame->setObjectName(QStringLiteral("buttonFrame"));
    auto* buttons = new QHBoxLayout(buttonFrame);
    doneButton = new QPushButton(tr("Save"), buttonFrame);
    doneButton->setObjectName(QStringLiteral("doneButton"));
    doneButton->setMinimumHeight(32);
    // Turned on by fill(), so nothing can be saved before the row has been read.
    doneButton->setEnabled(false);
    cancelButton = new QPushButton(tr("Cancel"), buttonFrame);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setMinimumHeight(32);
    buttons->addWidget(doneButton);
    buttons->addWidget(cancelButton);
    buttons->addStretch();
    dialogLayout->addWidget(buttonFrame);
}

int ReleaseDialog::exec()
{
    // Returns 0, the Rejected code, so a caller sees nothing saved.
    if (invalidProjectID) {
        close();
        return 0;
    }
    // Made for a tall screen: on a smaller one it takes the room there is, before it is placed.
    WindowGeometry::fitToScreen(*this);
    return QDialog::exec();
}

void ReleaseDialog::load()
{
    RowsTask task(ReleaseDetails::selectStatement(projectID), TaskManager::instance().mainDb, true);
    // The callback holds only a weak reference, so a read that ends after the dialog is gone does
    // nothing. The ID is copied because the warning may run after the dialog is destroyed.
    const QWeakPointer<ReleaseDialog> weak = sharedFromThis().toWeakRef();
    const long long id = projectID;
    task.rowsCallback = [weak, id](std::shared_ptr<Task>, const RowsTask::Rows& rows) {
        const QSharedPointer<ReleaseDialog> dialog = weak.toStrongRef();
        // An empty result leaves the form disabled, with only Cancel to leave it.
        if (!dialog || rows.isEmpty())
            return;
        // Two or more rows for one project are logged, and only the first is shown.
        if (rows.size() > 1)
            qCWarning(lcUi) << "Possible duplicate detected for project_id:" << id;
        dialog->fill(ReleaseDetails::fromRow(rows.first()));
    };
    TaskManager::addTask(task);
}

void ReleaseDialog::fill(const ReleaseDetails& details)
{
    artistNameEdit->setText(details.artist);
    releaseNameEdit->setText(details.releaseName);
    albumEdit->setText(details.album);
    publiclyReleasedCheckbox->setChecked(details.publiclyReleased);
    isrcEdit->setText(details.isrc);
    upcEdit->setText(details.upc);
    isCompletedCheckbox->setChecked(details.completed);
    // The stored date is shown only for a publicly released project with a valid date; anything
    // else shows today. For example, an unreleased project with a stored date shows today, and a
    // later save writes today back.
    const QDate shown = details.publiclyReleased && details.releaseDate.isValid() ? details.releaseDate
                                                                                  : QDate::currentDate();
    releaseDateEdit->setDate(shown);
    releaseCalendar->setDate(shown);
    releaseCalendar->selectDate(shown);
    // Everything is enabled first, and setDateWidgetsEnabled() then turns the date widgets off
    // again when needed. Reversing the two steps would leave the date edit enabled for an
    // unreleased project.
    for (QWidget* input :
         std::initializer_list<QWidget*>{releaseNameEdit, artistNameEdit, releaseDateEdit, isrcEdit, upcEdit,
                                         isCompletedCheckbox, publiclyReleasedCheckbox, doneButton})
        input->setEnabled(true);
    setDateWidgetsEnabled(details.publiclyReleased);
}

ReleaseDetails ReleaseDialog::detailsFromForm() const
{
    ReleaseDetails details;
    details.artist = artistNameEdit->text();
    details.releaseName = releaseNameEdit->text();
    details.publiclyReleased = publiclyReleasedCheckbox->isChecked();
    details.isrc = isrcEdit->text();
    details.upc = upcEdit->text();
    details.completed = isCompletedCheckbox->isChecked();
    // Read whether or not the project is publicly released, so an unreleased project saves
    // whatever date the edit shows.
    details.releaseDate = releaseDateEdit->date();
    details.album = albumEdit->text();
    return details;
}

void ReleaseDialog::setDateWidgetsEnabled(bool enabled)
{
    releaseDateEdit->setEnabled(enabled);
    releaseCalendar->setEnabled(enabled);
    releaseDateFrame->setEnabled(enabled);
    // The picked day is the release date only while the project is publicly released.
    releaseCalendar->setSelectedDayDescription(enabled ? tr("release date") : QString());
}

void ReleaseDialog::releaseDateChanged(QDate date)
{
    releaseCalendar->setDate(date);
    releaseCalendar->selectDate(date);
}

void ReleaseDialog::publiclyReleasedCheckboxChanged(int state)
{
    // Any state other than Qt::Checked turns the date widgets off.
    setDateWidgetsEnabled(state == Qt::Checked);
}

void ReleaseDialog::finished()
{
    try {
        // Disabled before anything is queued, so a second press cannot send a second UPDATE.
        doneButton->setEnabled(false);
        QueryTask task(detailsFromForm().updateStatement(projectID), TaskManager::instance().mainDb, true);
        const QWeakPointer<ReleaseDialog> weak = sharedFromThis().toWeakRef();
        task.callback = [weak](std::shared_ptr<Task>) {
            if (const QSharedPointer<ReleaseDialog> dialog = weak.toStrongRef())
                dialog->saveEnded(true);
        };
        // Logs the error and shows it to the user. The dialog then ends as Rejected if it still
        // exists, so exec() returns 0.
        task.sqlErrorCallback = [weak](std::shared_ptr<Task>, const DbException& exception) {
            qCCritical(lcUi) << "Could not update project release details! " << exception;
            showCriticalError(tr("Could not save project release details"), exception);
            if (const QSharedPointer<ReleaseDialog> dialog = weak.toStrongRef())
                dialog->saveEnded(false);
        };
        // Set just before queuing, so reject() holds the dialog open from this point on. If the
        // statement cannot be built or queued, the catch clears it again.
        m_saving = true;
        TaskManager::addTask(task);
    } catch (const std::exception& exception) {
        m_saving = false;
        qCCritical(lcUi) << "Could not update project release details" << exception.what();
        showCriticalError(tr("Could not update project release details"), exception);
    }
}

void ReleaseDialog::saveEnded(bool saved)
{
    m_saving = false;
    // Ending the dialog here is what makes exec() return 1 after a successful save and 0 after a
    // failed one.
    done(saved ? QDialog::Accepted : QDialog::Rejected);
}

void ReleaseDialog::cancel()
{
    // Goes through reject(), so a pending save decides how the dialog ends.
    reject();
}

void ReleaseDialog::reject()
{
    // Escape and closing the window also reach this. While the UPDATE is pending, Cancel is only
    // disabled and the dialog stays open until saveEnded() runs.
    if (m_saving) {
        // The UPDATE is on its way: its outcome ends the dialog, so the table reloads on success.
        cancelButton->setEnabled(false);
        return;
    }
    QDialog::reject();
}

} // namespace Vorn
