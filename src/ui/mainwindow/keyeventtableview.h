#pragma once

#include <QTableView>

// The projects table's view. Acts on key release, after the press has moved the current index:
// Return/Enter emit enterPressed(), Home homePressed(), Up/Down selectionChangedByKeyboard() with
// the new current index. While a ProjectsTableModel reloads, selection changes skip the view's own
// handling (the model's rows are being replaced).
class KeyEventTableView : public QTableView
{
    Q_OBJECT

public:
    explicit KeyEventTableView(QWidget* parent = nullptr);

signals:
    void selectionChangedByKeyboard(const QModelIndex& index);
    void enterPressed();
    void homePressed();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Whether the accessibility position of the first index lies past the cells on show.
    bool beyondAccessibleCells(const QItemSelection& selection, int limit) const;
};
