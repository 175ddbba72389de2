// How long the GUI thread is busy taking in a reload of the projects table. Not a test: it prints
// figures. Run a Release build (see README.md):
//
//     bench_projectstable [--rows N]
//
// A catalogue of N projects (default 10,000) is shown in the table as the window shows it (model,
// view, cell delegate, a layoutChanged handler that finds the selected project's new row and fits
// the columns). Each round reloads the table as the search box does, which always reads a new
// result, and measures, on the GUI thread:
//   - take-in: from the start of the model reset to the end of the last layoutChanged handler
//     (goal: at most 10 ms for 10,000 rows; the first two rounds, which set the view up, are
//     printed apart);
//   - view: the view's deferred relayout and one full repaint that follow.
// The worker's time to fill the result is printed for comparison; it does not block the GUI.

#include <algorithm>
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QList>

#include "core/log.h"
#include "database/querybuilder.h"
#include "database/taskmanager.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/keyeventtableview.h"
#include "ui/mainwindow/projectstablemodel.h"
#include "ui/mainwindow/stardelegate.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

constexpr int defaultRows = 10000;
constexpr int maxRows = 200000;
constexpr int rounds = 15;

std::optional<int> parseRows(const QStringList& arguments)
{
    if (arguments.size() == 1)
        return defaultRows;
    if (arguments.size() != 3 || arguments.at(1) != QLatin1String("--rows"))
        return std::nullopt;
    bool ok = false;
    const int rows = arguments.at(2).toInt(&ok);
    return ok && rows > 0 && rows <= maxRows ? std::optional<int>(rows) : std::nullopt;
}

bool fillCatalogue(int rows)
{
    const QString insert = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO projects (filepath, filename, name, bpm, number_of_tracks, sample_rate, progress, "
        "star_rating, created, last_modified, publicly_released, song_key) "
        "SELECT '/music/p' || i || '.logicx', 'p' || i || '.logicx', 'Project ' || i, 90 + i % 60, i % 40, "
        "44100, (i % 101) / 100.0, i % 6, 1600000000 + i * 3600, 1700000000 + i * 60, i % 2, 'C' FROM n");
    // The search box reads what the queue has committed: the queue commits once it runs dry.
    return CatalogueProbe::initialise() && CatalogueProbe::exec(insert.arg(rows)) && TaskPump::waitForIdle();
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

void printFigure(const char* label, const QList<double>& milliseconds)
{
    std::printf("%-36s median %8.2f ms   max %8.2f ms\n", label, median(milliseconds),
                *std::max_element(milliseconds.cbegin(), milliseconds.cend()));
}

int runBenchmark(int rows)
{
    if (!fillCatalogue(rows)) {
        std::fprintf(stderr, "bench_projectstable: could not fill the catalogue\n");
        return 1;
    }
    Vorn::QueryBuilder builder;
    builder.setFields(Vorn::QueryBuilder::defaultFields());
    ProjectsTableModel model(&builder);
    StarDelegate delegate;
    KeyEventTableView view;
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setAlternatingRowColors(true);
    view.setSortingEnabled(true);
    view.verticalHeader()->hide();
    view.horizontalHeader()->setSortIndicatorClearable(true);
    view.horizontalHeader()->setResizeContentsPrecision(0);
    view.resize(1400, 900);
    view.show();

    // As the window does after each reload: find the selected project's row and select it.
    long long selectedId = -1;
    QElapsedTimer takeIn;
    QList<double> takeInMs;
    QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&takeIn] { takeIn.start(); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] {
        view.resizeColumnsToContents();
        const int row = model.rowForProjectID(selectedId);
        if (row >= 0) {
            view.selectRow(row);
            view.scrollTo(model.index(row, 0));
        }
    });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] {
        // A reload that kept its rows had no reset to time.
        if (takeIn.isValid())
            takeInMs << takeIn.nsecsElapsed() / 1e6;
        takeIn.invalidate();
    });

    QList<double> viewMs;
    QList<double> roundMs;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer whole;
        whole.start();
        model.reloadForSearch();
        if (!TaskPump::waitUntil([&model] { return !model.isReloading(); })) {
            std::fprintf(stderr, "bench_projectstable: reload did not finish\n");
            return 1;
        }
        roundMs << whole.nsecsElapsed() / 1e6;
        if (model.rowCount() != rows) {
            std::fprintf(stderr, "bench_projectstable: a reload showed %d of %d rows\n", model.rowCount(),
                         rows);
            return 1;
        }
        QElapsedTimer relayout;
        relayout.start();
        QCoreApplication::processEvents();
        view.viewport()->repaint();
        viewMs << relayout.nsecsElapsed() / 1e6;
        // The middle project, as if the user had picked it: the next take-in searches half the rows.
        selectedId = model.projectIDForRow(model.rowCount() / 2);
    }
    if (takeInMs.size() != rounds) {
        std::fprintf(stderr, "bench_projectstable: %d of %d reloads took in a result\n",
                     static_cast<int>(takeInMs.size()), rounds);
        return 1;
    }
    std::printf("bench_projectstable: %d rows, %d reloads\n", model.rowCount(), rounds);
    // The first take-in fills an empty table and the second is the first to select a row: both
    // pay the view's one-time set-up. The goal holds for the later ones.
    std::printf("%-36s %8.2f ms, then %.2f ms\n", "first take-ins (one-time set-up)", takeInMs.at(0),
                takeInMs.at(1));
    printFigure("take-in on the GUI thread (<= 10 ms)", takeInMs.mid(2));
    printFigure("view relayout and repaint", viewMs);
    printFigure("reload round trip (worker fill)", roundMs);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    OrvelleTest::TestEnvironment environment;
    QApplication application(argc, argv);
    const std::optional<int> rows = parseRows(application.arguments());
    if (!rows) {
        std::fprintf(stderr, "usage: bench_projectstable [--rows N (1 to %d, default %d)]\n", maxRows,
                     defaultRows);
        return 2;
    }
    Logging::Log::installHandler();
    Logging::Log::setLevel(QtCriticalMsg);
    Logging::Log::outputToConsole(false);
    const int result = runBenchmark(*rows);
    Vorn::TaskManager::instance().shutdown();
    return result;
}
