#pragma once

#include <QTreeView>

namespace Vorn {

// The filter sidebar's view. Tab and Shift+Tab leave it; the arrows, the page keys and typing move
// its current entry, and each such move is reported, so that the entry the keys land on is the
// filter shown, as a click makes it. Taking the focus moves nothing.
class FilterTreeView : public QTreeView
{
    Q_OBJECT

public:
    explicit FilterTreeView(QWidget* parent = nullptr);

signals:
    void currentChangedByKeyboard(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace Vorn
