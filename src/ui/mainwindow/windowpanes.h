#pragma once

#include <QObject>

class QAbstractButton;
class QSplitter;
class QTreeView;
class QWidget;

namespace Vorn {

// The window's two panes that open and close: the filter sidebar beside the table and the project
// details below it. Each follows its toggle button, its splitter's handle and the window's Show and
// Hide actions; the sidebar remembers the width the user dragged it to. Their layout is kept in the
// settings between runs. A closed pane is out of the Tab chain, and the focus leaves it for the
// table. GUI thread.
class WindowPanes : public QObject
{
    Q_OBJECT

public:
    struct Widgets
    {
        QSplitter* sidebarSplitter = nullptr;
        QAbstractButton* sidebarToggleButton = nullptr;
        QTreeView* filterTreeView = nullptr;
        QSplitter* projectInfoSplitter = nullptr;
        QAbstractButton* projectInfoToggle = nullptr;
        QWidget* projectInfoFrame = nullptr;
    };

    explicit WindowPanes(const Widgets& widgets, QObject* parent = nullptr);

    int filterSidebarWidth() const;
    // The designed 250 px, or more where the stock status labels ("Arrangement Status Unknown") need
    // it in the system's font.
    int defaultFilterSidebarWidth() const;
    int projectDetailsHeight() const;

    // Opens both panes as the settings hold them; a pane without a stored layout opens at its
    // default.
    void restore();
    void store() const;

    // A remembered width wins over `sliderPos`; a width below 1 opens the sidebar at its default.
    void showFilterSidebar(bool show = true, int sliderPos = -1);
    void showProjectDetails(bool show = true);

signals:
    // After each open or close from any side.
    void filterSidebarShown(bool shown);
    void projectDetailsShown(bool shown);

private slots:
    void sidebarToggle();
    void sidebarSplitterMoved(int pos, int index);
    void projectInfoToggle();
    void projectInfoSplitterMoved(int pos, int index);

private:
    static constexpr int designedSidebarWidth = 250;

    void setPaneOpen(QWidget* pane, bool open);

    Widgets ui;
    // The sidebar's last width: dragged, stored, or 0 once closed.
    int m_filterSliderPos = -1;
};

} // namespace Vorn
