#pragma once

#include <array>
#include <optional>

#include <QImage>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QtGlobal>

namespace Vorn {

// Everything the details pane shows of one project, read on the task queue's worker from its record
// and its package, and handed to the GUI thread by value.
struct ProjectDetailsSnapshot
{
    qint64 projectId = -1;
    // False when no record has this id.
    bool found = false;
    // The package path: the record's folder path followed by its file name, as stored.
    QString path;
    QString name;
    // Tempo, time signature, key and ARA mark: "120 BPM - 4/4 - C - ARA".
    QString detailsLine;
    bool hasAra = false;
    bool ignored = false;
    // Empty when the package has no readable preview.
    QImage preview;
    int starRating = 0;
    // Whole percent; none when the record holds no progress.
    std::optional<int> progressPercent;
    // Arrangement, lyrics, recording and mix/master status ids (0 when none).
    std::array<qint64, 4> statusIds{};
    QString notes;
    qint64 genreId = 0;
    // The project's collections and tags; none when their look-up failed, so the marks stay.
    std::optional<QSet<qint64>> collectionIds;
    std::optional<QSet<qint64>> tagIds;
};

} // namespace Vorn

Q_DECLARE_METATYPE(Vorn::ProjectDetailsSnapshot)
