/*
 * Drives AddFilterForm through its widgets to check name validation, adding, renaming and
 * cancelling against catalogue tables reached through CatalogueProbe. Each test starts with the
 * tags, collections and genres tables emptied, seeds its own rows with SQL, then opens a form with
 * open(), which finds the name field, error label and buttons by object name. The form loads the
 * existing names as a background task, so tests wait with namesArrive or the QTRY macros before
 * judging the button or label. Pausing and resuming the TaskManager holds that work back, so
 * typing, clicking and task completion can be put in a chosen order.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "database/taskmanager.h"
#include "support/alertsink.h"
#include "support/catalogueprobe.h"
#include "support/taskpump.h"
#include "support/testenvironment.h"
#include "ui/dialogs/addfilterform.h"
#include "ui/dialogs/filternameeditor.h"

using namespace Vorn;
using OrvelleTest::CatalogueProbe;
using OrvelleTest::TaskPump;

namespace {

// Upper bound in milliseconds shared by namesArrive and every QTRY_*_WITH_TIMEOUT wait in this
// file.
constexpr int waitMs = 15000;

// Handles to one opened dialog. The widget pointers are children of dialog, valid while it lives,
// and stay null if findChild finds no widget of that name and type.
struct Form
{
    QSharedPointer<AddFilterForm> dialog;
    QLineEdit* nameEdit = nullptr;
    QLabel* errorLabel = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* cancelButton = nullptr;
};

// The defaults open an empty ADD form with key -1. RENAME callers pass the id of the row to edit,
// and the RENAME-without-key test passes -1 explicitly.
Form open(FilterType type, const QString& name = QString(),
          AddFilterForm::EditType editType = AddFilterForm::EditType::ADD, long long key = -1)
{
    Form form;
    form.dialog = AddFilterForm::create(type, name, editType, key);
    form.nameEdit = form.dialog->findChild<QLineEdit*>("nameEdit");
    form.errorLabel = form.dialog->findChild<QLabel*>("errorLabel");
    form.addButton = form.dialog->findChild<QPushButton*>("addButton");
    form.cancelButton = form.dialog->findChild<QPushButton*>("cancelButton");
    return form;
}

// Polls the editor's namesArrived flag through TaskPump::waitUntil for up to waitMs. Callers
// QVERIFY the result, so a load that never finishes fails the test instead of hanging it.
bool namesArrive(const Form& form)
{
    return TaskPump::waitUntil([&] { return form.dialog->editor()->namesArrived(); }, waitMs);
}

} // namespace

class TestAddFilterForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(CatalogueProbe::initialise()); }

    // Empties the three filter tables before each test, so names seeded by one data row cannot
    // make another row's name look taken.
    void init()
    {
        QVERIFY(CatalogueProbe::exec("DELETE FROM tags"));
        QVERIFY(CatalogueProbe::exec("DELETE FROM collections"));
        QVERIFY(CatalogueProbe::exec("DELETE FROM genres"));
    }

    // Each row gives the filter kind as an int, the text typed, whether Add should end up enabled
    // and the exact error label text. The rows show that names are compared after trimming and
    // ignoring case, while the message quotes the typed text trimmed but in its own case: "live\t"
    // reports 'live' and "lIVE" reports 'lIVE', both clashing with the stored 'Live'.
    void nameChanged_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("message");
        const int collections = static_cast<int>(FilterType::COLLECTIONS);
        const int tags = static_cast<int>(FilterType::TAGS);
        QTest::newRow("empty") << collections << "" << false << "";
        // Blanks used to make a name of their own: an empty row, a second "Live".
        QTest::newRow("blanks are no name") << collections << "   " << false << "";
        QTest::newRow("taken, with a leading blank")
            << collections << " Live" << false << "The name 'Live' is already in use.";
        QTest::newRow("taken, with a trailing blank")
            << collections << "live\t" << false << "The name 'live' is already in use.";
        QTest::newRow("padded new name") << collections << "  Demo " << true << "";
        QTest::newRow("taken in another case")
            << collections << "lIVE" << false << "The name 'lIVE' is already in use.";
        // The message must quote '50% %1' literally, so the placeholder inside the name is not
        // substituted when the message text is built.
        QTest::newRow("taken, percent kept")
            << collections << "50% %1" << false << "The name '50% %1' is already in use.";
        QTest::newRow("tag without hash")
            << tags << "drums" << false << "Tags must begin with a hash '#' symbol.";
        // A lone hash, with or without padding, does not enable Add, yet it shows no message,
        // unlike "drums", which gets the hash warning.
        QTest::newRow("lone hash") << tags << "#" << false << "";
        QTest::newRow("lone hash and blanks") << tags << " # " << false << "";
        QTest::newRow("tag") << tags << "#drums" << true << "";
        // Tag names clash regardless of case too: '#OLD' is refused because nameChanged seeds
        // '#old'.
        QTest::newRow("taken tag") << tags << "#OLD" << false << "The name '#OLD' is already in use.";
    }

    void nameChanged()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        // The same rows are seeded for every data row. init has just emptied the tables, so ids 1
        // and 2 are free. '50% %1' goes in through plain SQL, so the form never handles it on the
        // way in.
        QVERIFY(CatalogueProbe::exec("INSERT INTO collections VALUES (1, 'Live'), (2, '50% %1')"));
        QVERIFY(CatalogueProbe::exec("INSERT INTO tags VALUES (1, '#old')"));
        Form form = open(static_cast<FilterType>(type));
        // Text typed before the names arrive would be checked against an empty list, so the wait
        // comes first to make the expected clash messages possible.
        QVERIFY(namesArrive(form));
        form.nameEdit->setText(text);
        QTEST(form.addButton->isEnabled(), "enabled");
        QTEST(form.errorLabel->text(), "message");
        // With PlainText, the label shows the quoted name literally even if it contains markup
        // characters.
        QCOMPARE(form.errorLabel->textFormat(), Qt::PlainText);
    }

    // Holds the queue so the name list cannot load, then opens the form already filled with a name
    // that clashes. After resume, the arrival of the names must re-check the text already in the
    // field.
    void nameTypedBeforeTheNamesArriveIsCheckedAgainOnArrival()
    {
        QVERIFY(CatalogueProbe::exec("INSERT INTO collections VALUES (1, 'Live')"));
        Vorn::TaskManager::instance().pause();
        Form form = open(FilterType::COLLECTIONS, "live");
        // Until the names arrive, Add stays off and no message appears, so no verdict is given
        // while the data is missing.
        QVERIFY(!form.addButton->isEnabled());
        QCOMPARE(form.errorLabel->text(), QString());
        Vorn::TaskManager::instance().resume();
        QVERIFY(namesArrive(form));
        QVERIFY(!form.addButton->isEnabled());
        QCOMPARE(form.errorLabel->text(), QString("The name 'live' is already in use."));
    }

    // With no rows in the table the loaded name list is empty, and Add must still become enabled
    // for the prefilled '#first'.
    void firstEntryOfAnEmptyTableCanBeAdded()
    {
        Form form = open(FilterType::TAGS, "#first");
        QTRY_VERIFY_WITH_TIMEOUT(form.addButton->isEnabled(), waitMs);
        QSignalSpy added(form.dialog.get(), &AddFilterForm::onFilterAdded);
        form.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, waitMs);
        // A result of 1 means the dialog accepted. Argument 0 of onFilterAdded is the kind and
        // argument 2 is the key, compared with the only tag_id in the table.
        QCOMPARE(form.dialog->result(), 1);
        QCOMPARE(added.at(0).at(0).value<FilterType>(), FilterType::TAGS);
        QCOMPARE(added.at(0).at(2).toLongLong(),
                 CatalogueProbe::value("SELECT tag_id FROM tags").toLongLong());
    }

    // The first click disables Add at once, so the second click has no effect. Waiting for idle
    // after the signal arrives ensures that no late second insert lands before the signal count
    // and the row count are checked again.
    void doublePressStoresTheNameOnce()
    {
        Form form = open(FilterType::COLLECTIONS, "Twice");
        QVERIFY(namesArrive(form));
        QSignalSpy added(form.dialog.get(), &AddFilterForm::onFilterAdded);
        form.addButton->click();
        QVERIFY(!form.addButton->isEnabled());
        form.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, waitMs);
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(added.count(), 1);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM collections WHERE name='Twice'").toInt(), 1);
    }

    // Round-trips a name holding a quote and the placeholders %2 %1 through add and rename. Both
    // the name in signal argument 1 and the stored column must come back unchanged.
    void quotesAndPercentPlaceholdersSurviveAddAndRename()
    {
        const QString name = "O'Brien %2 %1";
        Form add = open(FilterType::GENRES, name);
        QVERIFY(namesArrive(add));
        QSignalSpy added(add.dialog.get(), &AddFilterForm::onFilterAdded);
        add.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(added.count(), 1, waitMs);
        QCOMPARE(added.at(0).at(1).toString(), name);
        const long long key = added.at(0).at(2).toLongLong();
        const QVariantMap row = CatalogueProbe::rows("SELECT * FROM genres").value(0);
        QCOMPARE(row.value("name").toString(), name);
        // A genre added through this form is stored with a null subdir.
        QVERIFY(row.value("subdir").isNull());

        // Only the case changes: the entry is not its own rival.
        const QString renamed = "o'BRIEN %2 %1";
        // RENAME mode uses the key taken from the add signal, and the accept button is expected to
        // read Rename.
        Form rename = open(FilterType::GENRES, name, AddFilterForm::EditType::RENAME, key);
        QVERIFY(namesArrive(rename));
        rename.nameEdit->setText(renamed);
        QVERIFY(rename.addButton->isEnabled());
        QCOMPARE(rename.addButton->text(), QString("Rename"));
        rename.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(rename.dialog->result(), 1, waitMs);
        QCOMPARE(
            CatalogueProbe::value(QString("SELECT name FROM genres WHERE genre_id=%1").arg(key)).toString(),
            renamed);
    }

    void paddedNameIsStoredWithoutItsBlanks_data()
    {
        QTest::addColumn<bool>("renaming");
        QTest::newRow("add") << false;
        QTest::newRow("rename") << true;
    }

    // Runs once adding and once renaming row 1. In both modes the typed " \tDemo  " must be stored
    // as 'Demo'. A rename replaces 'Live', so one row is left; an add leaves two.
    void paddedNameIsStoredWithoutItsBlanks()
    {
        QFETCH(bool, renaming);
        QVERIFY(CatalogueProbe::exec("INSERT INTO collections VALUES (1, 'Live')"));
        Form form = renaming ? open(FilterType::COLLECTIONS, "Live", AddFilterForm::EditType::RENAME, 1)
                             : open(FilterType::COLLECTIONS);
        QVERIFY(namesArrive(form));
        QSignalSpy added(form.dialog.get(), &AddFilterForm::onFilterAdded);
        form.nameEdit->setText(" \tDemo  ");
        form.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.dialog->result(), 1, waitMs);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM collections WHERE name='Demo'").toInt(), 1);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM collections").toInt(), renaming ? 1 : 2);
        // Only the add path checks the name carried by the signal; the rename path checks the
        // table alone.
        if (!renaming)
            QCOMPARE(added.at(0).at(1).toString(), QString("Demo"));
    }

    // Kinds are passed as raw ints, including -1, which names no enumerator; each of these kinds
    // is expected to refuse editing.
    void kindsWithoutTableAreRefusedWithoutStatements_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("all") << 0;
        QTest::newRow("last search") << 1;
        QTest::newRow("minus one") << -1;
    }

    void kindsWithoutTableAreRefusedWithoutStatements()
    {
        QFETCH(int, type);
        // Draining the queue first lets the isIdle check after open() show that creating the form
        // queued no task for these kinds.
        QVERIFY(TaskPump::waitForIdle());
        Form form = open(static_cast<FilterType>(type), "x");
        QVERIFY(Vorn::TaskManager::instance().isIdle());
        // exec must return 0, and the prompt label must carry the refusal text.
        QCOMPARE(form.dialog->exec(), 0);
        QCOMPARE(form.dialog->findChild<QLabel*>("promptLabel")->text(),
                 QString("Sorry. This filter can't be edited!"));
    }

    // The alert sink installed first captures alerts. A RENAME with key -1 must raise one alert
    // with the rename-failure title and 'Invalid filter ID' details, and it must add no tag row.
    void renameWithoutKeyAlertsAndStaysOpen()
    {
        auto sink = OrvelleTest::AlertSink::install();
        Form form = open(FilterType::TAGS, "#x", AddFilterForm::EditType::RENAME, -1);
        QVERIFY(namesArrive(form));
        form.addButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(sink->titles(), QStringList({"Filter could not be renamed."}), waitMs);
        // The details are trimmed before comparison, so surrounding whitespace in the alert does
        // not matter.
        QCOMPARE(sink->alerts().at(0).details.trimmed(), QString("Invalid filter ID"));
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM tags").toInt(), 0);
    }

    // Pauses the queue so the insert queued by the click cannot run yet, cancels, then destroys
    // the dialog before resuming. The insert still runs, leaving one '#late' row, but no
    // onFilterAdded emission may reach the counter connected after the click.
    void cancelledDialogReleasedBeforeItsInsertReportsNothing()
    {
        Form form = open(FilterType::TAGS, "#late");
        QVERIFY(namesArrive(form));
        Vorn::TaskManager::instance().pause();
        form.addButton->click();
        int reports = 0;
        connect(form.dialog.get(), &AddFilterForm::onFilterAdded, this, [&reports] { ++reports; });
        form.cancelButton->click();
        // Cancel gives result 0 even though an insert is still pending.
        QCOMPARE(form.dialog->result(), 0);
        form.dialog.reset();
        Vorn::TaskManager::instance().resume();
        QVERIFY(TaskPump::waitForIdle());
        QCOMPARE(reports, 0);
        QCOMPARE(CatalogueProbe::value("SELECT COUNT(*) FROM tags WHERE name='#late'").toInt(), 1);
    }
};

// ORVELLE_TEST_MAIN from testenvironment.h supplies main for this class, and the moc include
// compiles the meta-object for the Q_OBJECT class declared in this .cpp.
ORVELLE_TEST_MAIN(TestAddFilterForm)
#include "tst_addfilterform.moc"
