#include "keyeventtableview.h"

#include <exception>
#include <mutex>

#include <QDebug>
#include <QHeaderView>
#include <QKeyEvent>

#include "core/exception.h"
#include "ui/mainwindow/projectstablemodel.h"

namespace {

void logSelectionFailure()
{
    qCritical() << "Could not perform selectionChanged!";
}

} // namespace

KeyEventTableView::KeyEventTableView(QWidget* parent) : QTableView(parent)
{}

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
            qDebug() << "Expected row out of bounds for accesssibility table element!";
            QAbstractItemView::selectionChanged(selected, deselected);
            return;
        }
        QTableView::selectionChanged(selected, deselected);
    } catch (const Vorn::IOException& exception) {
        logSelectionFailure();
        qCritical() << exception;
    } catch (const Vorn::DbException& exception) {
        logSelectionFailure();
        qCritical() << exception;
    } catch (const Vorn::Exception& exception) {
        logSelectionFailure();
        qCritical() << exception;
    } catch (const std::exception& exception) {
        logSelectionFailure();
        qCritical() << exception.what();
    } catch (...) {
        logSelectionFailure();
        qCritical() << "Unknown exception caught...";
    }
}
