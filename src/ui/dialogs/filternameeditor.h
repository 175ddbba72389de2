#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "ui/widgets/filtertype.h"

namespace Vorn {

// The work of the add and rename filter dialog, free of widgets: the texts of each kind, the name
// check, and the statements it queues (the names, the insert or the rename), whose
// answers come back as signals on the GUI thread. A callback that finds the editor gone does nothing.
//
// Add stays unavailable until the existing names have arrived (an empty table counts as arrived)
// and while a statement is pending, so neither a name typed before the list came nor a double
// press can store a name twice.
class FilterNameEditor : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        ADD = 0,
        RENAME = 1,
    };

    struct Check
    {
        bool valid = false;
        QString message;
    };

    FilterNameEditor(FilterType type, Mode mode, long long primaryKey, QObject* parent = nullptr);

    FilterType type() const { return m_type; }
    Mode mode() const { return m_mode; }
    long long primaryKey() const { return m_primaryKey; }

    // False for the kinds without a table of their own (All, Last Search, anything unknown).
    bool isEditable() const { return m_table != nullptr; }
    QString table() const;
    QString nameColumn() const;
    QString idColumn() const;
    QString placeholder() const;
    QString prompt() const;
    QString title() const;
    // The button that stores the name: "Rename", "Save" for a search, else "Add".
    QString submitText() const;

    // The names the new name must not take, compared ignoring case. When renaming, the entry's own
    // name is left out, so changing only its case is allowed.
    QStringList existingNames() const { return m_existingNames; }
    bool namesArrived() const { return m_namesArrived; }
    bool isPending() const { return m_pending; }

    // Checks the name as typed, trimmed, against the existing names (trimmed too) and the kind's
    // rule; a name of blanks only is empty.
    Check check(const QString& typed) const;
    // The check passes, the names are in and nothing is pending.
    bool canSubmit(const QString& name) const;

    // Queues the SELECT of the existing names at the front of the task queue. Not for a kind that
    // cannot be edited.
    void loadNames();
    // Queues the insert (front) or the rename (back) of the trimmed name when canSubmit(); a rename
    // of an entry without a valid key throws Exception and queues nothing. Returns whether it
    // queued.
    bool submit(const QString& typed);

signals:
    void namesLoaded();
    void namesFailed();
    void added(const QString& name, long long primaryKey);
    void addFailed(const QString& message);
    void renamed();
    void renameFailed();

private:
    void queueInsert(const QString& name);
    void queueRename(const QString& name);

    FilterType m_type;
    Mode m_mode;
    long long m_primaryKey;
    // The table of the kind; null for a kind that cannot be edited.
    const FilterTable* m_table;
    QStringList m_existingNames;
    bool m_namesArrived = false;
    bool m_pending = false;
};

} // namespace Vorn
