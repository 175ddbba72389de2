#pragma once

#include <QWidget>

#include "ui/mainwindow/starrating.h"

namespace Vorn {

// Edits a star rating with the mouse: hovering previews the stars under the pointer, a release
// commits them and emits editingFinished(), leaving without a release restores the committed count.
// From the keyboard: the arrows take a star away or add one, a digit sets that many, Home and End
// none and all; each key commits at once. A screen reader reads it as a slider, "3 of 5 stars".
class StarEditor : public QWidget
{
    Q_OBJECT

public:
    explicit StarEditor(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Shows and commits this rating.
    void setStarRating(const StarRating& rating);
    StarRating starRating() const;
    // The 1-based place under x as the editor paints its places (centred in its own rectangle), or
    // -1. Holds at once after setStarRating(), before the editor has painted the new rating.
    int starAtPosition(int x) const;
    // Shows, commits and announces `count` as the user's choice: editingFinished() follows when it
    // changed the committed count. Clamped to the places there are.
    void commitStarCount(int count);
    // "3 of 5 stars".
    QString ratingText() const;

signals:
    void editingFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void announce();

    StarRating m_starRating;
    int committedStarCount = 0;
};

} // namespace Vorn
