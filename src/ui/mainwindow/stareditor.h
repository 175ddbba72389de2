#pragma once

#include <QWidget>

#include "ui/mainwindow/starrating.h"

// Edits a star rating with the mouse: hovering previews the stars under the pointer, a release
// commits them and emits editingFinished(), leaving without a release restores the committed count.
class StarEditor : public QWidget
{
    Q_OBJECT

public:
    explicit StarEditor(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Shows and commits this rating.
    void setStarRating(const StarRating& rating);
    StarRating starRating() const;
    // The 1-based place under x in the last painted rectangle, or -1.
    int starAtPosition(int x) const;

signals:
    void editingFinished();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    StarRating m_starRating;
    int committedStarCount = 0;
};
