#pragma once

#include <QDialog>
#include <QEnableSharedFromThis>
#include <QSharedPointer>
#include <QString>

#include "ui/widgets/filtertype.h"

namespace Ui {
class AddFilterForm;
}

namespace Vorn {

class FilterNameEditor;

// Asks for one name and adds a new entry to a sidebar or status table, or renames one.
//
// Use:
//     auto dialog = AddFilterForm::create(FilterType::TAGS, QString(), AddFilterForm::EditType::ADD, -1);
//     connect(dialog.get(), &AddFilterForm::onFilterAdded, ...);   // optional: the new entry's key
//     if (dialog->exec() == 1) ...                                  // 1: stored; 0: cancelled or refused
// exec() returns 0 at once for a kind that cannot be edited (All, Last Search, -1). Names are
// compared ignoring case; Add stays disabled until the stored names have arrived. The work (check,
// statements, task callbacks) is FilterNameEditor's.
class AddFilterForm : public QDialog, public QEnableSharedFromThis<AddFilterForm>
{
    Q_OBJECT

public:
    enum class EditType
    {
        ADD = 0,
        RENAME = 1,
    };

    static QSharedPointer<AddFilterForm> create(FilterType type, const QString& name, EditType editType,
                                                long long primaryKey);

    AddFilterForm(FilterType type, const QString& name, EditType edit, long long entryKey,
                  QWidget* parent = nullptr);
    ~AddFilterForm() override;

    // Queues the query of the names already stored; create() calls it.
    void load();

    int exec() override;

    FilterNameEditor* editor() const { return m_editor; }

signals:
    // After the insert, before the dialog closes: the name as typed and the new key (-1 if none).
    void onFilterAdded(FilterType filterType, QString name, qlonglong primaryKey);
    // Declared for symmetry; nothing emits it.
    void onFilterRenamed(FilterType filterType, QString name, qlonglong primaryKey);

private slots:
    void confirmed();
    void add();
    void rename();
    void cancel();
    void nameChanged(const QString& arg1 = QString());

private:
    void applyKind();
    void refuse();
    void updateButton();

    Ui::AddFilterForm* ui;
    FilterType filterType;
    EditType editType;
    long long primaryKey;
    bool editingRefused = false;
    FilterNameEditor* m_editor;
};

} // namespace Vorn
