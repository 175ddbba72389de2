/*
 * A dialog that takes one filter name and leaves its checking and storage to a FilterNameEditor.
 * Each edit rechecks the name and sets the button. The editor's signals close the dialog with 1 on
 * success, or with 0 when a rename fails or the names cannot be read. For a kind the editor cannot
 * edit, editingRefused is set in the constructor, so load() queues nothing and exec() returns 0
 * without showing the dialog.
 */
#include "addfilterform.h"
#include "ui_addfilterform.h"

#include <exception>
#include <stdexcept>

#include <QDebug>

#include "core/errorhandler.h"
#include "core/exception.h"
#include "core/logcaught.h"
#include "ui/dialogs/filternameeditor.h"
#include "ui/widgets/focusring.h"
#include "ui/widgets/nameelision.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

FilterNameEditor::Mode modeOf(AddFilterForm::EditType editType)
{
    // Any EditType other than RENAME maps to ADD.
    return editType == AddFilterForm::EditType::RENAME ? FilterNameEditor::Mode::RENAME
                                                       : FilterNameEditor::Mode::ADD;
}

} // namespace

QSharedPointer<AddFilterForm> AddFilterForm::create(FilterType type, const QString& name, EditType editType,
                                                    long long primaryKey)
{
    QSharedPointer<AddFilterForm> dialog(new AddFilterForm(type, name, editType, primaryKey, nullptr));
    dialog->load();
    return dialog;
}

AddFilterForm::AddFilterForm(FilterType type, const QString& name, EditType edit, long long entryKey,
                             QWidget* parent)
    : QDialog(parent), ui(new Ui::AddFilterForm), filterType(type), editType(edit), primaryKey(entryKey),
      m_editor(new FilterNameEditor(type, modeOf(edit), entryKey, this))
{
    ui->setupUi(this);
    FocusRing::drawFocusAlways(this);
    // The default button looks no different focused.
    FocusRing::ringWhenFocused(ui->addButton);
    ui->errorLabel->setText(QString());
    ui->nameEdit->setText(name);
    // Runs before any stored names have arrived, so the button starts disabled, since canSubmit
    // needs the names.
    nameChanged();
    connect(ui->addButton, &QPushButton::released, this, &AddFilterForm::confirmed);
    connect(ui->cancelButton, &QPushButton::released, this, &AddFilterForm::cancel);
    connect(ui->nameEdit, &QLineEdit::textChanged, this, &AddFilterForm::nameChanged);
    // Rechecks once the stored names are known, because a name already in use only shows as an
    // error from then on.
    connect(m_editor, &FilterNameEditor::namesLoaded, this, [this] { nameChanged(); });
    connect(m_editor, &FilterNameEditor::namesFailed, this, &AddFilterForm::refuse);
    connect(m_editor, &FilterNameEditor::added, this, [this](const QString& added, long long key) {
        emit onFilterAdded(filterType, added, key);
        // Emitted before done(1), so listeners get the new key while the dialog is still open.
        done(1);
    });
    connect(m_editor, &FilterNameEditor::addFailed, this, [this](const QString& message) {
        // The editor has already cleared its pending flag, so this enables the button again for
        // another try.
        updateButton();
        ui->errorLabel->setText(message);
    });
    connect(m_editor, &FilterNameEditor::renamed, this, [this] { done(1); });
    // The editor has already shown the error by this point, so the dialog just closes with 0.
    connect(m_editor, &FilterNameEditor::renameFailed, this, [this] { done(0); });
    ui->addButton->setText(m_editor->submitText());
    applyKind();
}

AddFilterForm::~AddFilterForm()
{
    delete ui;
}

void AddFilterForm::applyKind()
{
    ui->promptLabel->setText(m_editor->prompt());
    if (!m_editor->isEditable()) {
        // The prompt still shows the editor's refusal text, while the title and placeholder stay
        // unset.
        editingRefused = true;
        return;
    }
    ui->nameEdit->setPlaceholderText(m_editor->placeholder());
    setWindowTitle(m_editor->title());
}

void AddFilterForm::load()
{
    if (!editingRefused)
        m_editor->loadNames();
}

int AddFilterForm::exec()
{
    if (editingRefused)
        return 0;
    return QDialog::exec();
}

void AddFilterForm::refuse()
{
    // Without the stored names no duplicate can be found, so the dialog closes with 0, and a later
    // exec() also returns 0.
    editingRefused = true;
    done(0);
}

void AddFilterForm::updateButton()
{
    ui->addButton->setEnabled(m_editor->canSubmit(ui->nameEdit->text()));
}

void AddFilterForm::nameChanged(const QString&)
{
    try {
        const FilterNameEditor::Check check = m_editor->check(ui->nameEdit->text());
        // The message quotes the name, which may be long: cut, it keeps the dialog on screen.
        const QString message = check.valid ? QString() : check.message;
        const QString shown = NameElision::elided(message, ui->errorLabel->font());
        ui->errorLabel->setText(shown);
        // The full message goes into the tooltip only when elision shortened it; otherwise the
        // tooltip is cleared.
        ui->errorLabel->setToolTip(shown != message ? message : QString());
        updateButton();
    } catch (...) {
        reportCaughtException(lcUi(), tr("Could not edit filter name"));
    }
}

void AddFilterForm::confirmed()
{
    // Both paths submit through the editor. They differ only in how an exception thrown during
    // submit is handled: add logs it, and rename passes it to reportCaughtException.
    if (editType == EditType::ADD)
        add();
    else
        rename();
}

void AddFilterForm::add()
{
    try {
        m_editor->submit(ui->nameEdit->text());
        // submit has set the editor's pending flag, so this disables the button and blocks a
        // second submission while the query runs.
        updateButton();
    } catch (...) {
        logCaughtException(lcUi(), qPrintable(tr("Adding filter failed")));
    }
}

void AddFilterForm::rename()
{
    try {
        m_editor->submit(ui->nameEdit->text());
        updateButton();
    } catch (...) {
        // A rename with a negative key ends here, because the editor throws for it before queuing
        // anything.
        reportCaughtException(lcUi(), tr("Filter could not be renamed."));
    }
}

void AddFilterForm::cancel()
{
    try {
        done(0);
    } catch (...) {
        logCaughtException(lcUi(), "Cancel filter add failed.");
    }
}

} // namespace Vorn
