#include "keyeventtableview.h"

#include <exception>
#include <mutex>

#include <QApplication>
#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>

#include "core/exception.h"
#include "core/logcaught.h"
#include "ui/mainwindow/projectstablemodel.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

KeyEventTableView::KeyEventTableView(QWidget* parent) : QTableView(parent)
{
    // Tab leaves the table; the arrows move in it.
    setTabKeyNavigation(false);
}

void KeyEventTableView::setTypeAheadColumn(int column)
{
    m_typeAheadColumn = column;
}

// Home, End and the arrows move the current cell across columns (Ctrl+Home lands on the first,
// an empty progress bar); the lookup keeps to its own column whatever the current cell is.
void KeyEventTableView::keyboardSearch(const QString& search)
{
    QAbstractItemModel* items = model();
    if (m_typeAheadColumn < 0 || !items || m_typeAheadColumn >= items->columnCount()) {
        QTableView::keyboardSearch(search);
        return;
    }
    const int rows = items->rowCount();
    if (rows == 0 || search.isEmpty())
        return;
    const bool continuing =
        m_lastTyped.isValid() && !m_lastTyped.hasExpired(QApplication::keyboardInputInterval());
    m_lastTyped.start();
    QString text = continuing ? m_typedText + search : search;
    // A new word looks from the row after the current one; a word being typed goes on from it. The
    // same letter again and again steps through the names that start with it.
    bool fromNextRow = !continuing;
    if (text.size() > 1 && text.count(text.front()) == text.size()) {
        text = text.front();
        fromNextRow = true;
    }
    m_typedText = text;
    const int current = currentIndex().row();
    const int start = current < 0 ? 0 : (fromNextRow ? current + 1 : current) % rows;
    const QModelIndexList found = items->match(items->index(start, m_typeAheadColumn), Qt::DisplayRole, text,
                                               1, Qt::MatchStartsWith | Qt::MatchWrap);
    if (!found.isEmpty())
        setCurrentIndex(found.first());
}

void KeyEventTableView::keyPressEvent(QKeyEvent* event)
{
    m_pressedKey = event->key();
    QTableView::keyPressEvent(event);
}

void KeyEventTableView::focusOutEvent(QFocusEvent* event)
{
    m_pressedKey = 0;
    QTableView::focusOutEvent(event);
}

void KeyEventTableView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() != m_pressedKey) {
        QTableView::keyReleaseEvent(event);
        return;
    }
    // A held key repeats press and release; the last release ends it.
    if (!event->isAutoRepeat())
        m_pressedKey = 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit enterPressed();
        return;
    case Qt::Key_Home:
        emit homePressed();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        emit selectionChangedByKeyboard(currentIndex());
        return;
    default:
        QTableView::keyReleaseEvent(event);
    }
}

bool KeyEventTableView::beyondAccessibleCells(const QItemSelection& selection, int limit) const
{
    const QModelIndexList indexes = selection.indexes();
    if (indexes.isEmpty())
        return false;
    const QModelIndex& first = indexes.first();
    const int h = horizontalHeader() ? 1 : 0;
    const int v = verticalHeader() ? 1 : 0;
    const int position = (first.row() + h) * (first.model()->columnCount() + v) + v + first.column();
    return position > limit;
}

void KeyEventTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    auto* projects = qobject_cast<ProjectsTableModel*>(model());
    if (projects && projects->isReloading())
        return;
    try {
        std::unique_lock<std::recursive_mutex> lock(projectsModelMutex, std::defer_lock);
        if (projects)
            lock.lock();
        const int limit = model() ? model()->rowCount() * model()->columnCount() : 0;
        if (beyondAccessibleCells(selected, limit) || beyondAccessibleCells(deselected, limit)) {
            qCDebug(lcUi) << "Expected row out of bounds for accesssibility table element!";
            QAbstractItemView::selectionChanged(selected, deselected);
            return;
        }
        QTableView::selectionChanged(selected, deselected);
    } catch (...) {
        logCaughtException(lcUi(), "Could not perform selectionChanged!");
    }
}

} // namespace Vorn
