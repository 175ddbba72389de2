/*
 * Paints the table's custom cell values and edits star ratings. paint() first draws the cell with
 * focus cleared from its state: the three custom types get the style's item panel and then their
 * own painting, and any other value gets the default drawing. It then frames the current cell
 * itself. sizeHint(), createEditor(), setEditorData() and setModelData() choose the custom path by
 * the same type test on the display value. A StarEditor's editingFinished() drives the commit and
 * close through commitAndCloseEditor().
 */
#include "stardelegate.h"

#include <exception>

#include <QApplication>
#include <QDebug>
#include <QPainter>
#include <QStyle>

#include "core/exception.h"
#include "core/logcaught.h"
#include "ui/mainwindow/booldot.h"
#include "ui/mainwindow/cellvalue.h"
#include "ui/mainwindow/progressbar.h"
#include "ui/mainwindow/stareditor.h"
#include "ui/mainwindow/starrating.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

namespace {

template <typename T> bool holds(const QVariant& value)
{
    // True for a value of exactly T or one QVariant can convert to T. Callers test StarRating
    // first, so that order decides a value that passes more than one test.
    return value.metaType() == QMetaType::fromType<T>() || value.canConvert<T>();
}

QVariant displayValue(const QModelIndex& index)
{
    return index.data(Qt::DisplayRole);
}

} // namespace

StarDelegate::StarDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    CellValue::registerTypes();
}

// The panel carries the selection and focus colours; without it a selected cell would draw its
// highlighted-text stars on the plain base colour.
void StarDelegate::paintPanel(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    QStyleOptionViewItem panel(option);
    initStyleOption(&panel, index);
    // With the text and the display feature removed, the style draws only the item's background
    // and selection under the custom drawing.
    panel.text.clear();
    panel.features &= ~QStyleOptionViewItem::HasDisplay;
    // The drawing fills the whole cell, so the selection does too.
    panel.showDecorationSelected = true;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);
}

// The current cell of a focused table, where the arrows and Space act. Styles draw it, if at all,
// only after a Tab press and only around text cells: it is drawn here for every cell, whatever the
// last key.
void StarDelegate::paintCurrentCell(QPainter* painter, const QStyleOptionViewItem& option) const
{
    if (!(option.state & QStyle::State_HasFocus))
        return;
    const bool selected = option.state & QStyle::State_Selected;
    // On a selected cell the frame takes the highlighted-text colour so it shows against the
    // highlight. The colour group follows whether the window is active.
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    painter->save();
    painter->setPen(
        QPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Highlight), 1));
    painter->setBrush(Qt::NoBrush);
    // A 1-pixel pen on this rectangle stays one pixel inside the cell: for a cell 100 wide
    // starting at x 0, the outline covers x 1 to 98.
    painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
    painter->restore();
}

void StarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& focused,
                         const QModelIndex& index) const
{
    paintCell(painter, focused, index);
    paintCurrentCell(painter, focused);
}

void StarDelegate::paintCell(QPainter* painter, const QStyleOptionViewItem& focused,
                             const QModelIndex& index) const
{
    QStyleOptionViewItem option(focused);
    // With focus cleared, neither the style nor the default painting draws a focus mark of its
    // own. paint() hands the untouched option to paintCurrentCell() for the frame.
    option.state &= ~QStyle::State_HasFocus;
    const QVariant value = displayValue(index);
    const bool selected = option.state & QStyle::State_Selected;
    if (holds<StarRating>(value)) {
        paintPanel(painter, option, index);
        StarRating rating = value.value<StarRating>();
        rating.paint(painter, option.rect, option.palette, StarRating::ReadOnly, selected);
    } else if (holds<ProgressBar>(value)) {
        paintPanel(painter, option, index);
        value.value<ProgressBar>().paint(painter, option.palette, option.rect, selected);
    } else if (holds<BoolDot>(value)) {
        paintPanel(painter, option, index);
        value.value<BoolDot>().paint(painter, option.palette, option.rect, selected);
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
}

QSize StarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = displayValue(index);
    if (holds<StarRating>(value))
        return value.value<StarRating>().sizeHint();
    if (holds<ProgressBar>(value))
        return value.value<ProgressBar>().sizeHint();
    // BoolDot cells and all other values take the default size.
    return QStyledItemDelegate::sizeHint(option, index);
}

QWidget* StarDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // Only star cells get a StarEditor; other cells get the default editor.
    if (!holds<StarRating>(displayValue(index)))
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* editor = new StarEditor(parent);
    connect(editor, &StarEditor::editingFinished, this, &StarDelegate::commitAndCloseEditor);
    return editor;
}

void StarDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = displayValue(index);
    auto* starEditor = qobject_cast<StarEditor*>(editor);
    // Both tests must hold; otherwise the default handling runs.
    if (holds<StarRating>(value) && starEditor)
        starEditor->setStarRating(value.value<StarRating>());
    else
        QStyledItemDelegate::setEditorData(editor, index);
}

void StarDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* starEditor = qobject_cast<StarEditor*>(editor);
    if (holds<StarRating>(displayValue(index)) && starEditor)
        model->setData(index, QVariant::fromValue(starEditor->starRating()), Qt::EditRole);
    else
        QStyledItemDelegate::setModelData(editor, model, index);
}

void StarDelegate::commitAndCloseEditor()
{
    try {
        auto* editor = qobject_cast<StarEditor*>(sender());
        // sender() is the StarEditor whose editingFinished() fired. commitData() makes the view
        // call setModelData() with it, and closeEditor() then closes it.
        emit commitData(editor);
        emit closeEditor(editor);
    } catch (...) {
        logCaughtException(lcUi(), "Commit and closing star editor failed.");
    }
}

} // namespace Vorn
