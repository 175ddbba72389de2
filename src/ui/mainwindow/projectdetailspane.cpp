/*
 * Binds the details pane's widgets to a ProjectDetailsController. The constructor finds each
 * widget by object name. Any of them may be absent, so every use checks for null. Editor signals
 * are connected once to handlers that call the controller's save slots, and the controller's
 * signals clear, disable, fill or refill the pane. Values are written under m_filling so the
 * widgets' own change signals save nothing. editable() gates every handler on: not filling, not
 * rebuilding the status lists, a first fill done, and a project shown. Services supplies
 * replaceable callbacks for the preview, stars, status rows and confirmations.
 */
#include "projectdetailspane.h"

#include <utility>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>

#include "ui/dialogs/dialogparent.h"
#include "ui/widgets/elidedlabel.h"
#include "ui/widgets/nameelision.h"
#include "ui/mainwindow/projectdetailscontroller.h"
#include "ui/widgets/wheelguard.h"

namespace Vorn {

namespace {

// Indexed like m_combos and comboNames: entry i is the edit kind saved from combo i.
const std::array<ProjectEdit, 4> statusKinds{ProjectEdit::ARRANGEMENT_STATUS, ProjectEdit::LYRICS_STATUS,
                                             ProjectEdit::RECORDING_STATUS, ProjectEdit::MIX_MASTER_STATUS};

const char* const comboNames[] = {"arrangementCombo", "lyricsCombo", "recordingCombo", "mixMasterCombo"};

// Actions carrying no data are left alone. Every other action is checked exactly when its id is in
// ids.
void checkActions(QActionGroup* group, const QSet<qint64>& ids)
{
    if (!group)
        return;
    for (QAction* action : group->actions()) {
        if (action->data().isValid())
            action->setChecked(ids.contains(action->data().toLongLong()));
    }
}

} // namespace

ProjectDetailsPane::ProjectDetailsPane(QWidget* pane, ProjectDetailsController* controller, Services services,
                                       QObject* parent)
    : QObject(parent), m_controller(controller), m_services(std::move(services)), m_pane(pane)
{
    m_name = find<ElidedLabel>("projectNameLabel");
    m_details = find<ElidedLabel>("projectDetailsLabel");
    m_progressLabel = find<QLabel>("projectProgressLabel");
    m_progress = find<QAbstractSlider>("projectProgressSlider");
    for (std::size_t index = 0; index < m_combos.size(); ++index)
        m_combos[index] = find<QComboBox>(comboNames[index]);
    m_notes = find<QTextEdit>("notesEdit");
    m_notesFrame = find<QWidget>("notesFrame");
    m_statusFrame = find<QWidget>("projectStatusFrame");
    m_stars = find<QWidget>("projectStarEditWidget");
    m_open = find<QAbstractButton>("openProjectButton_2");
    m_release = find<QWidget>("releaseButton");

    // Record and package text is shown as it is, never as markup.
    for (QLabel* label : {static_cast<QLabel*>(m_name), static_cast<QLabel*>(m_details), m_progressLabel})
        if (label)
            label->setTextFormat(Qt::PlainText);
    if (m_notes)
        m_notes->setAcceptRichText(false);
    // A wheel turned to scroll past the pane must not change the shown project.
    WheelGuard::protect(m_progress);
    for (QComboBox* combo : m_combos)
        WheelGuard::protect(combo);
    // A label the user made long must not widen the pane: the combos keep about the width of the
    // stock labels, the list shows every label whole, and so does the tooltip of a cut one.
    for (QComboBox* combo : m_combos) {
        if (!combo)
            continue;
        // The width comes from statusCharacters characters rather than from the longest item, so a
        // long user label cannot widen the pane.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        combo->setMinimumContentsLength(statusCharacters);
        connect(combo, &QComboBox::currentTextChanged, combo, [combo](const QString& text) {
            // For example, with statusCharacters 10, a text wider than ten "X" glyphs gets a
            // tooltip with the full label; a shorter one clears the tooltip.
            const bool cut = combo->fontMetrics().horizontalAdvance(text) >
                             combo->fontMetrics().horizontalAdvance(QLatin1Char('X')) * statusCharacters;
            combo->setToolTip(cut ? NameElision::toolTip(text) : QString());
        });
    }
    // Confirmations left unset fall back to message boxes, so the handlers call them without
    // checking.
    if (!m_services.confirmCompleted)
        m_services.confirmCompleted = &ProjectDetailsPane::askCompleted;
    if (!m_services.confirmIgnore)
        m_services.confirmIgnore = &ProjectDetailsPane::askIgnore;
    if (!m_services.confirmDelete)
        m_services.confirmDelete = &ProjectDetailsPane::askDelete;

    connectEditors();
    // paneCleared clears and hides the editors. loadingStarted only disables them, so the old
    // values stay visible until the new details arrive.
    connect(controller, &ProjectDetailsController::paneCleared, this, [this] { enableProjectsPane(false); });
    connect(controller, &ProjectDetailsController::loadingStarted, this,
            [this] { setEditorsEnabled(false); });
    connect(controller, &ProjectDetailsController::detailsLoaded, this, &ProjectDetailsPane::fill);
    connect(controller, &ProjectDetailsController::detailsRefreshed, this, &ProjectDetailsPane::refill);
    enableProjectsPane(false);
}

template <typename T> T* ProjectDetailsPane::find(const char* name) const
{
    // A null pane makes every lookup null; the rest of the class checks each widget before use.
    return m_pane ? m_pane->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

void ProjectDetailsPane::setActions(QAction* ignoreAction, QActionGroup* collections, QActionGroup* genres,
                                    QActionGroup* tags)
{
    // Until this is called, showValues and showFiled skip the ignore state and the filing menus.
    m_ignoreAction = ignoreAction;
    m_collections = collections;
    m_genres = genres;
    m_tags = tags;
}

// Once: a pane filled again never doubles an edit.
void ProjectDetailsPane::connectEditors()
{
    if (m_progress) {
        // A drag saves when the handle is let go; a click, a key or the wheel at once.
        connect(m_progress, &QAbstractSlider::valueChanged, this, [this] {
            if (!m_progress->isSliderDown())
                progressEdited();
        });
        // Ends a drag with a single save, since valueChanged is skipped while the handle is down.
        connect(m_progress, &QAbstractSlider::sliderReleased, this, &ProjectDetailsPane::progressEdited);
    }
    for (std::size_t index = 0; index < m_combos.size(); ++index)
        if (m_combos[index])
            connect(m_combos[index], &QComboBox::currentIndexChanged, this,
                    [this, index] { statusEdited(index); });
    if (m_notes)
        connect(m_notes, &QTextEdit::textChanged, this, &ProjectDetailsPane::notesEdited);
    // The star widget's signal is looked up by name at run time. Any widget type offering
    // editingFinished() works, and one without it is simply not connected.
    if (m_stars && m_stars->metaObject()->indexOfSignal("editingFinished()") >= 0)
        connect(m_stars, SIGNAL(editingFinished()), this, SLOT(starsEdited()));
    if (m_open)
        connect(m_open, &QAbstractButton::released, m_controller,
                &ProjectDetailsController::openSelectedProject);
}

bool ProjectDetailsPane::editable() const
{
    // Fill and list-rebuild flags block saves caused by the code itself. m_editsConnected stays
    // false until the first fill, so a widget reset before any details arrive saves nothing.
    return !m_filling && !m_statusListsChanging && m_editsConnected && m_controller &&
           m_controller->isShown();
}

void ProjectDetailsPane::setEditsConnected(bool connected)
{
    m_editsConnected = connected;
}

void ProjectDetailsPane::statusListsAboutToChange()
{
    // Set before the combo lists are rebuilt, so the index changes the rebuild causes are not
    // taken as edits.
    m_statusListsChanging = true;
}

void ProjectDetailsPane::statusListsChanged()
{
    // After a rebuild each combo is pointed back at the id it held, whose row may have moved.
    if (m_controller && m_controller->isShown()) {
        for (std::size_t index = 0; index < m_combos.size(); ++index)
            showStatus(index);
    }
    m_statusListsChanging = false;
}

void ProjectDetailsPane::setEditorsEnabled(bool enable)
{
    for (QComboBox* combo : m_combos)
        if (combo)
            combo->setEnabled(enable);
    for (QWidget* widget :
         {static_cast<QWidget*>(m_progress), static_cast<QWidget*>(m_progressLabel),
          static_cast<QWidget*>(m_notes), m_stars, static_cast<QWidget*>(m_open), m_release})
        if (widget)
            widget->setEnabled(enable);
}

void ProjectDetailsPane::enableProjectsPane(bool enable)
{
    // Disabling also clears, so a hidden pane never keeps the last project's values.
    if (!enable)
        clear();
    for (QWidget* widget : {static_cast<QWidget*>(m_open), m_release, m_stars})
        if (widget)
            widget->setVisible(enable);
    setEditorsEnabled(enable);
}

void ProjectDetailsPane::clear()
{
    // Combos reset to row 0 while filling, so the reset saves nothing.
    m_filling = true;
    if (m_services.showPreview)
        m_services.showPreview(QImage());
    showName(QString());
    if (m_details)
        m_details->setFullText(QString());
    for (QComboBox* combo : m_combos)
        if (combo)
            combo->setCurrentIndex(0);
    for (QWidget* frame : {m_notesFrame, m_statusFrame})
        if (frame)
            frame->hide();
    m_filling = false;
}

void ProjectDetailsPane::fill(const ProjectDetailsSnapshot& details)
{
    showValues(details, false);
    // Editors are enabled only after the values are in place. Enabling with true does not clear
    // them again.
    enableProjectsPane(true);
    for (QWidget* frame : {m_notesFrame, m_statusFrame})
        if (frame)
            frame->show();
    showFiled(details);
    // From here on edits save. Before the first fill they can only be enabled through
    // setEditsConnected.
    m_editsConnected = true;
}

void ProjectDetailsPane::refill(const ProjectDetailsSnapshot& details)
{
    showValues(details, true);
    showFiled(details);
}

// Only on a refresh: a kind with edits still queued keeps what the user set, since the record may
// not hold it yet.
bool ProjectDetailsPane::keeps(ProjectEdit kind, bool keepEdited) const
{
    return keepEdited && m_controller && m_controller->hasPendingEdit(kind);
}

void ProjectDetailsPane::showValues(const ProjectDetailsSnapshot& details, bool keepEdited)
{
    m_filling = true;
    if (m_services.showPreview)
        m_services.showPreview(details.preview);
    showName(details.name);
    if (m_details)
        m_details->setFullText(details.detailsLine);
    if (m_ignoreAction)
        m_ignoreAction->setChecked(details.ignored);
    if (m_services.setStars && !keeps(ProjectEdit::STAR_RATING, keepEdited))
        m_services.setStars(details.starRating);
    // A handle the user is dragging also keeps its position through a refresh.
    if (!keeps(ProjectEdit::PROGRESS, keepEdited) &&
        !(keepEdited && m_progress && m_progress->isSliderDown()))
        showProgress(details.progressPercent.value_or(0), details.progressPercent.has_value());
    for (std::size_t index = 0; index < m_combos.size(); ++index) {
        if (keeps(statusKinds[index], keepEdited))
            continue;
        // m_statusIds holds the id each combo stands for. statusListsChanged and a pick with no
        // stored id use it to put the combo back.
        m_statusIds[index] = details.statusIds[index];
        showStatus(index);
    }
    // Notes being typed, or with saves still queued, are not overwritten. Equal text is not set
    // again, because setPlainText would move the cursor.
    const bool typing = keepEdited && m_notes && (m_notes->hasFocus() || keeps(ProjectEdit::NOTES, true));
    if (m_notes && !typing && m_notes->toPlainText() != details.notes)
        m_notes->setPlainText(details.notes);
    m_filling = false;
}

void ProjectDetailsPane::showName(const QString& name)
{
    if (m_name)
        m_name->setFullText(name);
}

void ProjectDetailsPane::showFiled(const ProjectDetailsSnapshot& details)
{
    checkActions(m_genres, {details.genreId});
    if (details.collectionIds)
        checkActions(m_collections, *details.collectionIds);
    if (details.tagIds)
        checkActions(m_tags, *details.tagIds);
}

// The row of the shown id in the combo's list; -1, no label, when the list does not hold it.
void ProjectDetailsPane::showStatus(std::size_t index)
{
    QComboBox* combo = m_combos[index];
    if (!combo)
        return;
    const qint64 id = m_statusIds[index];
    const int row =
        m_services.rowForStatusId ? m_services.rowForStatusId(statusKinds[index], id) : combo->findData(id);
    // std::exchange restores the caller's flag: inside showValues it stays true, and when called
    // on its own it goes back to false.
    const bool filling = std::exchange(m_filling, true);
    combo->setCurrentIndex(row);
    m_filling = filling;
}

void ProjectDetailsPane::showProgress(int percent, bool known)
{
    if (m_progress)
        m_progress->setValue(percent);
    if (m_progressLabel)
        m_progressLabel->setText(known ? tr("Progress: ") + QStringLiteral("%1%").arg(percent)
                                       : tr("Progress: "));
}

void ProjectDetailsPane::progressEdited()
{
    if (!editable() || !m_progress)
        return;
    // Captured before the question: its event loop may deliver another selection.
    const qint64 projectId = m_controller->selectedProjectId();
    const int percent = m_progress->value();
    showProgress(percent, true);
    // Only exactly 100 asks. A No still saves 100 percent, with completed false.
    const bool completed = percent == 100 && m_services.confirmCompleted();
    if (m_controller)
        m_controller->saveProgress(projectId, percent, completed);
}

void ProjectDetailsPane::statusEdited(std::size_t index)
{
    if (!editable())
        return;
    QComboBox* combo = m_combos[index];
    const int row = combo->currentIndex();
    // Without statusIdForRow the item data is the id. A row with no valid data, including -1 for
    // no selection, gives -1.
    const qint64 id = m_services.statusIdForRow
                          ? m_services.statusIdForRow(statusKinds[index], row)
                          : (combo->itemData(row).isValid() ? combo->itemData(row).toLongLong() : -1);
    const qint64 projectId = m_controller->selectedProjectId();
    // A negative id means the picked label has no stored id, so nothing is saved.
    if (id < 0) {
        // The combo goes back to the label the record holds.
        showStatus(index);
        m_controller->statusNotFound(projectId, statusKinds[index]);
        return;
    }
    // Remembered before saving, so a later showStatus keeps this pick rather than the old record
    // value.
    m_statusIds[index] = id;
    m_controller->saveStatus(projectId, statusKinds[index], id);
}

void ProjectDetailsPane::notesEdited()
{
    // Every textChanged saves the whole text. The controller counts these per kind, so a burst of
    // keystrokes is one group of pending edits.
    if (editable())
        m_controller->saveNotes(m_controller->selectedProjectId(), m_notes->toPlainText());
}

void ProjectDetailsPane::starsEdited()
{
    if (editable() && m_services.stars)
        m_controller->saveStarRating(m_controller->selectedProjectId(), m_services.stars());
}

void ProjectDetailsPane::ignoreSelectedProject()
{
    // -1 means nothing is selected. Ids the controller refuses are passed on and dropped there.
    if (!m_controller || m_controller->selectedProjectId() < 0)
        return;
    const qint64 projectId = m_controller->selectedProjectId();
    const bool ignored = m_controller->selectedProjectIgnored();
    // The action is set back to the stored state first, so a cancelled question leaves it matching
    // the record.
    if (m_ignoreAction)
        m_ignoreAction->setChecked(ignored);
    // Only ignoring asks; un-ignoring saves at once.
    if (!ignored && !m_services.confirmIgnore())
        return;
    if (m_controller)
        m_controller->saveIgnored(projectId, !ignored);
}

void ProjectDetailsPane::deleteSelectedProjectRecord()
{
    if (!m_controller || m_controller->selectedProjectId() < 0)
        return;
    const qint64 projectId = m_controller->selectedProjectId();
    // projectId was captured before the dialog, whose event loop may deliver another selection.
    if (m_services.confirmDelete() && m_controller)
        m_controller->deleteRecord(projectId);
}

bool ProjectDetailsPane::askCompleted()
{
    QMessageBox box(dialogParent());
    box.setText(tr("Do you want to mark this project as completed?"));
    box.setInformativeText(
        tr("Completed projects are hidden by default but you can always change this in the View menu."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // Only Yes counts; closing the box counts as No.
    return box.exec() == QMessageBox::Yes;
}

bool ProjectDetailsPane::askIgnore()
{
    QMessageBox box(dialogParent());
    box.setText(tr("Are you sure you want to ignore this project?"));
    box.setInformativeText(
        tr("This will not remove its project record or stop monitoring but it won't show by "
           "default anymore in Orvelle."));
    QPushButton* ignore = box.addButton(tr("Ignore"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.exec();
    // Cancel, Escape or closing the window all leave a button other than Ignore, so each is a
    // refusal.
    return box.clickedButton() == ignore;
}

bool ProjectDetailsPane::askDelete()
{
    QMessageBox box(dialogParent());
    box.setText(tr("Are you sure you want to delete the record for this project?"));
    box.setInformativeText(
        tr("This will not delete the project files but it will delete all progress, rating, "
           "and status in Orvelle. Orvelle's Project Monitor will add a new record if this "
           "project is found again. If you don't want that to happen, Ignore the project "
           "instead."));
    QPushButton* remove = box.addButton(tr("Delete record"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Cancel is the default, so pressing Enter never deletes.
    box.setDefaultButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

} // namespace Vorn
