#pragma once

#include <array>
#include <functional>

#include <QImage>
#include <QObject>
#include <QPointer>

#include "database/projecteditstatements.h"
#include "ui/mainwindow/projectdetailssnapshot.h"

class QAbstractButton;
class QAbstractSlider;
class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QTextEdit;
class QWidget;

namespace Vorn {

class ElidedLabel;
class ProjectDetailsController;

// Binds the details pane's widgets, found by their object names below `pane`, to the controller:
// shows what it loads and hands each edit to it. Editors are connected once; while a project loads
// they are disabled and their changes save nothing. GUI thread.
class ProjectDetailsPane : public QObject
{
    Q_OBJECT

public:
    // What the pane needs of widgets and models that others own, and the questions it asks.
    struct Services
    {
        std::function<void(const QImage&)> showPreview;
        std::function<void(int)> setStars;
        std::function<int()> stars;
        // A status kind's id at a combo row, or -1; the row of an id, or -1. By default the combo's
        // own item data.
        std::function<qint64(ProjectEdit, int)> statusIdForRow;
        std::function<int(ProjectEdit, qint64)> rowForStatusId;
        // Modal questions; by default message boxes.
        std::function<bool()> confirmCompleted;
        std::function<bool()> confirmIgnore;
        std::function<bool()> confirmDelete;
    };

    ProjectDetailsPane(QWidget* pane, ProjectDetailsController* controller, Services services,
                       QObject* parent = nullptr);

    void setActions(QAction* ignoreAction, QActionGroup* collections, QActionGroup* genres,
                    QActionGroup* tags);

    static bool askCompleted();
    static bool askIgnore();
    static bool askDelete();

public slots:
    void enableProjectsPane(bool enable);
    // Whether the editors' changes are saved at all: off from the moment another project (or none)
    // is selected until its details are shown.
    void setEditsConnected(bool connected);
    // Around a refill of the status combos' model: the combos' moves save nothing, and afterwards
    // each shows the shown project's label again (renamed, or none when it was removed).
    void statusListsAboutToChange();
    void statusListsChanged();
    void ignoreSelectedProject();
    void deleteSelectedProjectRecord();

private slots:
    void starsEdited();

private:
    // Characters of a status label a combo makes room for ("Arrangement Status Unknown").
    static constexpr int statusCharacters = 22;

    template <typename T> T* find(const char* name) const;
    void connectEditors();
    void setEditorsEnabled(bool enable);
    void clear();
    void fill(const ProjectDetailsSnapshot& details);
    // A refill of the project on show: values with edits still on their way, and notes being
    // typed, stay as they are.
    void refill(const ProjectDetailsSnapshot& details);
    void showValues(const ProjectDetailsSnapshot& details, bool keepEdited);
    void showStatus(std::size_t index);
    void showFiled(const ProjectDetailsSnapshot& details);
    // Cut in the middle to the label's width; the whole name is then its tooltip.
    void showName(const QString& name);
    bool keeps(ProjectEdit kind, bool keepEdited) const;
    void showProgress(int percent, bool known);
    void progressEdited();
    void statusEdited(std::size_t index);
    void notesEdited();
    bool editable() const;

    QPointer<ProjectDetailsController> m_controller;
    Services m_services;
    QWidget* m_pane = nullptr;
    ElidedLabel* m_name = nullptr;
    ElidedLabel* m_details = nullptr;
    QLabel* m_progressLabel = nullptr;
    QAbstractSlider* m_progress = nullptr;
    std::array<QComboBox*, 4> m_combos{};
    QTextEdit* m_notes = nullptr;
    QWidget* m_notesFrame = nullptr;
    QWidget* m_statusFrame = nullptr;
    QWidget* m_stars = nullptr;
    QAbstractButton* m_open = nullptr;
    QWidget* m_release = nullptr;
    QPointer<QAction> m_ignoreAction;
    QPointer<QActionGroup> m_collections;
    QPointer<QActionGroup> m_genres;
    QPointer<QActionGroup> m_tags;
    // Set while the pane shows loaded values: the editors' own signals then save nothing.
    bool m_filling = false;
    bool m_editsConnected = true;
    bool m_statusListsChanging = false;
    // The status ids the combos show, in combo order.
    std::array<qint64, 4> m_statusIds{};
};

} // namespace Vorn
