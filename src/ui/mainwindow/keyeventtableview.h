#pragma once

#include <QElapsedTimer>
#include <QTableView>

namespace Vorn {

// The projects table's view. Acts on key release, after the press has moved the current index:
// Return/Enter emit enterPressed(), Home homePressed(), Up/Down selectionChangedByKeyboard() with
// the new current index. Only a release whose press the view had counts: the release of a key that
// closed a dialog over the window is not the user's word to the table. While a ProjectsTableModel
// reloads, selection changes skip the view's own handling (the model's rows are being replaced).
// Typing a name finds it in the type-ahead column, whichever cell the keys last made current. Tab and
// Shift+Tab go on to the next control.
class KeyEventTableView : public QTableView
{
    Q_OBJECT

public:
    explicit KeyEventTableView(QWidget* parent = nullptr);

    // The column that typed text is looked up in; -1 leaves the lookup to the current cell's column.
    void setTypeAheadColumn(int column);
    int typeAheadColumn() const { return m_typeAheadColumn; }
    void keyboardSearch(const QString& search) override;

signals:
    void selectionChangedByKeyboard(const QModelIndex& index);
    void enterPressed();
    void homePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Whether the accessibility position of the first index lies past the cells on show.
    bool beyondAccessibleCells(const QItemSelection& selection, int limit) const;

    // The key last pressed in the view and not yet released; 0 for none.
    int m_pressedKey = 0;
    int m_typeAheadColumn = -1;
    // The text typed so far, and when its last key came.
    QString m_typedText;
    QElapsedTimer m_lastTyped;
};

} // namespace Vorn
