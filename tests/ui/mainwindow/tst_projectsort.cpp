/*
 * Checks ProjectSort::apply against a QueryBuilder from defaultProjectsTableBuilder. Given a
 * visible column index and the order the header reported, the builder's SELECT must carry the
 * expected ORDER BY clause, and the settings file must record the field name, column index and
 * reported order. Some fields keep the reported order and others turn it around. An index of -1
 * removes the ORDER BY and stores an empty name.
 */
#include <memory>

#include <QSettings>
#include <QTest>

#include "core/constants.h"
#include "database/querybuilder.h"
#include "support/testenvironment.h"
#include "ui/mainwindow/projectsort.h"

using namespace Vorn;

namespace {

// The visible column of a field, making it visible first.
int visibleIndexOf(Vorn::QueryBuilder& builder, const QString& name)
{
    // Works on a copy of the fields and writes it back with setFields, so visibleFieldAt below
    // already counts the field as visible.
    QList<Vorn::Field> fields = builder.getFields();
    for (Vorn::Field& field : fields) {
        if (field.name == name)
            field.visible = 1;
    }
    builder.setFields(fields);
    // The first visible column whose field has the name wins; -1 is returned when none does, which
    // the caller's QVERIFY catches.
    for (int index = 0; index < fields.size(); ++index) {
        if (builder.visibleFieldAt(static_cast<unsigned short>(index)).name == name)
            return index;
    }
    return -1;
}

} // namespace

class TestProjectSort : public QObject
{
    Q_OBJECT

private slots:
    // reported is a Qt::SortOrder as an int, 0 ascending and 1 descending. Rows named turns expect
    // the opposite direction in the query, e.g. created reported 0 gives DESC and star_rating
    // reported 1 gives ASC, while name and bpm keep what was reported.
    void sortOrderAndKeys_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("reported");
        QTest::addColumn<QString>("orderBy");
        QTest::newRow("name keeps ascending") << "name" << 0 << " ORDER BY name COLLATE NOCASE ASC";
        QTest::newRow("name keeps descending") << "name" << 1 << " ORDER BY name COLLATE NOCASE DESC";
        QTest::newRow("created turns") << "created" << 0 << " ORDER BY created COLLATE NOCASE DESC";
        QTest::newRow("release date turns")
            << "release_date" << 0 << " ORDER BY release_date COLLATE NOCASE DESC";
        QTest::newRow("rating turns") << "star_rating" << 1 << " ORDER BY star_rating COLLATE NOCASE ASC";
        QTest::newRow("progress turns") << "progress" << 0 << " ORDER BY progress COLLATE NOCASE DESC";
        QTest::newRow("check mark turns") << "completed" << 0 << " ORDER BY completed COLLATE NOCASE DESC";
        QTest::newRow("notes turn") << "notes" << 0 << " ORDER BY notes COLLATE NOCASE DESC";
        QTest::newRow("tempo keeps") << "bpm" << 0 << " ORDER BY bpm COLLATE NOCASE ASC";
    }

    void sortOrderAndKeys()
    {
        QFETCH(QString, field);
        QFETCH(int, reported);
        std::unique_ptr<Vorn::QueryBuilder> builder(Vorn::QueryBuilder::defaultProjectsTableBuilder());
        const int index = visibleIndexOf(*builder, field);
        QVERIFY(index >= 0);
        ProjectSort::apply(*builder, index, static_cast<Qt::SortOrder>(reported));
        QFETCH(QString, orderBy);
        // Only checks that the clause appears somewhere in the SELECT; the whole statement is
        // printed on failure.
        QVERIFY2(builder->select().contains(orderBy), qPrintable(builder->select()));
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        // Settings keep the order as reported, not as turned: created reported 0 stores 0 though
        // its query sorts DESC.
        QCOMPARE(settings.value("lastSortOrderName").toString(), field);
        QCOMPARE(settings.value("lastSortOrderIndex").toInt(), index);
        QCOMPARE(settings.value("lastSortOrder").toInt(), reported);
    }

    void minusOneClearsTheSort()
    {
        std::unique_ptr<Vorn::QueryBuilder> builder(Vorn::QueryBuilder::defaultProjectsTableBuilder());
        // Sorting by name first means the check below proves that -1 removes an existing ORDER BY,
        // not one that was never there.
        ProjectSort::apply(*builder, visibleIndexOf(*builder, "name"), Qt::AscendingOrder);
        ProjectSort::apply(*builder, -1, Qt::DescendingOrder);
        QVERIFY(!builder->select().contains("ORDER BY"));
        QSettings settings(settingsFilePath(), QSettings::NativeFormat);
        QCOMPARE(settings.value("lastSortOrderName").toString(), QString());
        QCOMPARE(settings.value("lastSortOrderIndex").toInt(), -1);
        // The stored order is the one passed along with -1 (DescendingOrder is 1), even though
        // nothing is sorted.
        QCOMPARE(settings.value("lastSortOrder").toInt(), 1);
    }
};

ORVELLE_TEST_MAIN(TestProjectSort)
#include "tst_projectsort.moc"
