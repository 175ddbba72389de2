#pragma once

#include <QStyledItemDelegate>

namespace Vorn {

// Paints the projects table's StarRating, ProgressBar and BoolDot cells over the usual item panel
// (background, selection); anything else is painted as usual. The current cell of a focused view is
// framed. Offers a StarEditor for a star cell of a model that marks it editable.
class StarDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit StarDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private slots:
    void commitAndCloseEditor();

private:
    void paintCell(QPainter* painter, const QStyleOptionViewItem& focused, const QModelIndex& index) const;
    void paintPanel(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintCurrentCell(QPainter* painter, const QStyleOptionViewItem& option) const;
};

} // namespace Vorn
