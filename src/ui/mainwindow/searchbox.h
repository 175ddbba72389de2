#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QLineEdit;

namespace Vorn {

class QueryBuilder;

// What the search field does: the query builder gets the typed text, escaped, once typing pauses,
// so a word typed quickly costs one search; the last non-empty term is remembered for the Last
// Search entry and written to the settings once typing stops, at once when the editing ends, and
// again at close. The field is never filled from the remembered term. Escape in the field empties
// it and shows every project again at once. GUI thread.
class SearchBox : public QObject
{
    Q_OBJECT

public:
    SearchBox(QLineEdit* field, QueryBuilder* builder, QObject* parent = nullptr);

    QString lastSearchTerm() const { return m_lastSearchTerm; }

    // The term stored at the last close.
    void restoreTerm();
    // Stores the term; one typed just before closing is kept, though its search never ran.
    void storeTerm();

    // Empties the field and the builder's search text; the caller reloads.
    void clear();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The builder holds a new search text: the table is to be reloaded for it.
    void searchChanged();

private slots:
    void searchTextChanged(const QString& text);
    void searchTextEditingFinished();

private:
    void applySearch();
    void rememberSearchTerm(const QString& text);

    QLineEdit* m_field;
    QueryBuilder* m_builder;
    QString m_lastSearchTerm;
    // Typing restarts it; the search runs once typing pauses this long.
    QTimer m_searchDelay;
    static constexpr int searchDelayMs = 200;
    // The term is stored once typing has stopped this long.
    QTimer m_termSaveDelay;
    static constexpr int termSaveDelayMs = 1500;
};

} // namespace Vorn
