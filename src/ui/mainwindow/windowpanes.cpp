/*
 * Drives the sidebar and details splitters from their toggle buttons, their handles and direct
 * calls. Each open or close is routed through setPaneOpen, which moves the focus and sets the
 * pane's enabled state, and then the matching signal is emitted. The sidebar's width lives in
 * m_filterSliderPos, which restore, showFilterSidebar, the handle slot and store all share. Every
 * slot catches any exception and logs it, so none escapes into Qt's signal delivery.
 */
#include "windowpanes.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDebug>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include "core/corelogging.h"
#include "core/logcaught.h"
#include "core/settings.h"
#include "ui/widgets/uilogging.h"

namespace Vorn {

WindowPanes::WindowPanes(const Widgets& widgets, QObject* parent) : QObject(parent), ui(widgets)
{
    connect(ui.sidebarToggleButton, &QAbstractButton::released, this, &WindowPanes::sidebarToggle);
    connect(ui.sidebarSplitter, &QSplitter::splitterMoved, this, &WindowPanes::sidebarSplitterMoved);
    connect(ui.projectInfoToggle, &QAbstractButton::released, this, &WindowPanes::projectInfoToggle);
    connect(ui.projectInfoSplitter, &QSplitter::splitterMoved, this, &WindowPanes::projectInfoSplitterMoved);
}

int WindowPanes::filterSidebarWidth() const
{
    // value(0) gives 0 where the splitter has no widget, which counts as closed.
    return ui.sidebarSplitter->sizes().value(0);
}

int WindowPanes::defaultFilterSidebarWidth() const
{
    const QTreeView* tree = ui.filterTreeView;
    int text = 0;
    // The wider of the two translated labels sets the text width.
    for (const char* label : {"Arrangement Status Unknown", "Mix/Master Status Unknown"})
        text = std::max(text,
                        tree->fontMetrics().horizontalAdvance(QCoreApplication::translate("QObject", label)));
    // A label sits two indentations in (folder, then entry), after the room kept for an icon, with
    // the item's margins and the view's frame on either side, and a scroll bar once the folders
    // are open.
    const QStyle* style = tree->style();
    const int icon = style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    const int scrollBar = style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    // Example with indentation 20, icon 16, focus margin 2 (margins 6), text 180, frame 1 and
    // scroll bar 15: 40 + 16 + 12 + 180 + 2 + 15 = 265, which is above 250, so the result is 265.
    const int needed =
        2 * tree->indentation() + icon + 2 * margins + text + 2 * tree->frameWidth() + scrollBar;
    return std::max(designedSidebarWidth, needed);
}

int WindowPanes::projectDetailsHeight() const
{
    return ui.projectInfoSplitter->sizes().value(1);
}

void WindowPanes::restore()
{
    if (const std::optional<QByteArray> details = Settings::detailsSplitterState()) {
        ui.projectInfoSplitter->restoreState(*details);
        // A stored height below 1 keeps the pane closed after the restore.
        showProjectDetails(projectDetailsHeight() >= 1);
    } else {
        showProjectDetails(true);
    }

    bool isNumber = false;
    const std::optional<int> sliderPos = Settings::filterSliderPos(&isNumber);
    const std::optional<QByteArray> sidebar = Settings::sidebarSplitterState();
    // If either value is missing, the sidebar opens through showFilterSidebar, where both widths
    // being below 1 leads to the default width.
    if (!sidebar || !sliderPos) {
        showFilterSidebar(true);
        return;
    }
    ui.sidebarSplitter->restoreState(*sidebar);
    const int restoredWidth = filterSidebarWidth();
    m_filterSliderPos = *sliderPos;
    if (!isNumber) {
        qCWarning(lcSettings) << "Could not load int value of setting 'filterSliderPos'";
        return;
    }
    // The restored splitter width only decides open or closed; the width itself comes from
    // m_filterSliderPos when that is above 0.
    showFilterSidebar(restoredWidth >= 1, m_filterSliderPos);
}

void WindowPanes::store() const
{
    Settings::setFilterSliderPos(m_filterSliderPos);
    Settings::setDetailsSplitterState(ui.projectInfoSplitter->saveState());
    Settings::setSidebarSplitterState(ui.sidebarSplitter->saveState());
}

void WindowPanes::showFilterSidebar(bool show, int sliderPos)
{
    ui.sidebarToggleButton->setChecked(show);
    int width = 0;
    if (show) {
        // Example: a remembered 300 opens at 300; a remembered 0 or -1 with sliderPos 280 opens at
        // 280; with sliderPos -1 it opens at the default.
        width = m_filterSliderPos > 0 ? m_filterSliderPos : sliderPos;
        // A remembered width of 0 (the handle dragged to the edge) must not open a 0-wide sidebar.
        if (width < 1)
            width = defaultFilterSidebarWidth();
    }
    // Closing stores 0, so the next open takes sliderPos or the default.
    m_filterSliderPos = width;
    QList<int> sizes = ui.sidebarSplitter->sizes();
    // With fewer than two widgets the sizes are left alone, yet the button, the pane's state and
    // the signal still follow.
    if (sizes.size() >= 2) {
        sizes[0] = width;
        ui.sidebarSplitter->setSizes(sizes);
    }
    setPaneOpen(ui.sidebarSplitter->widget(0), show);
    emit filterSidebarShown(show);
}

void WindowPanes::showProjectDetails(bool show)
{
    ui.projectInfoToggle->setChecked(show);
    QList<int> sizes = ui.projectInfoSplitter->sizes();
    if (sizes.size() >= 2) {
        // Opening asks for the frame's maximum height, and the splitter fits that to its room.
        sizes[1] = show ? ui.projectInfoFrame->maximumHeight() : 0;
        ui.projectInfoSplitter->setSizes(sizes);
    }
    setPaneOpen(ui.projectInfoFrame, show);
    emit projectDetailsShown(show);
}

void WindowPanes::sidebarToggle()
{
    try {
        // The choice is made from the splitter rather than the button's check, so a toggle always
        // inverts what is on screen.
        showFilterSidebar(filterSidebarWidth() < 1);
    } catch (...) {
        logCaughtException(lcUi(), "Sidebar toggle failed.");
    }
}

void WindowPanes::sidebarSplitterMoved(int pos, int)
{
    try {
        // pos is the handle's offset, which is the sidebar's width; 0 means it was dragged shut,
        // and a width above 0 is what a later open returns to.
        ui.sidebarToggleButton->setChecked(pos > 0);
        setPaneOpen(ui.sidebarSplitter->widget(0), pos > 0);
        m_filterSliderPos = pos;
    } catch (...) {
        logCaughtException(lcUi(), "Splitter move failed.");
    }
}

void WindowPanes::projectInfoToggle()
{
    try {
        showProjectDetails(projectDetailsHeight() < 1);
    } catch (...) {
        logCaughtException(lcUi(), "Project info toggle failed.");
    }
}

void WindowPanes::projectInfoSplitterMoved(int pos, int index)
{
    try {
        const QSplitter* splitter = ui.projectInfoSplitter;
        // Example: with height 600 and handle 5, pos 595 counts as closed and 590 as open; a move
        // reported for another handle also counts as closed.
        const bool open = index == 1 && pos < splitter->height() - splitter->handleWidth();
        ui.projectInfoToggle->setChecked(open);
        setPaneOpen(ui.projectInfoFrame, open);
    } catch (...) {
        logCaughtException(lcUi(), "Project splitter move failed.");
    }
}

// A collapsed pane is only moved out of sight: Tab would still go into it. Disabled, it is passed
// by, and its controls keep their own states for when it opens.
void WindowPanes::setPaneOpen(QWidget* pane, bool open)
{
    if (!pane)
        return;
    QWidget* table = ui.projectInfoSplitter->widget(0);
    // The focus moves to the table before the pane is disabled, so that it does not vanish with
    // the pane.
    if (!open && table && pane->isAncestorOf(pane->window()->focusWidget()))
        table->setFocus(Qt::OtherFocusReason);
    pane->setEnabled(open);
}

} // namespace Vorn
