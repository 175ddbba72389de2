/*
 * Tests the property-list reader and writer. Every value kind must survive both the binary and the
 * XML form, and a typed read must fail unless the stored kind matches. Damaged, hostile, oversized
 * and unopenable input must raise Plist::Error rather than crash or block. Lists are built in
 * memory with Plist::toBinary or Plist::toXml, and many tests then patch bytes in place to make
 * the damaged form. The bytes go to Plist::parse or Plist::readFile, or into a package from
 * PackageFactory that Vorn::ProjectData then reads. All files go under one QTemporaryDir owned by
 * the test object, so each test picks a file or package name no other test uses.
 */
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "projects/plist/plisterror.h"
#include "projects/plist/plistfile.h"
#include "projects/plist/plistlimits.h"
#include "projects/projectdata.h"
#include "support/hostileplists.h"
#include "support/packagefactory.h"
#include "support/testenvironment.h"

using OrvelleTest::HostilePlists;
using OrvelleTest::PackageFactory;

class TestPlist : public QObject
{
    Q_OBJECT

private:
    // Builds a new dictionary on each call, so the copy written and the copy compared are
    // separate. It holds integers at -1 and at both qint64 limits, a real, text, data, a UTC date,
    // a boolean and a nested dictionary holding a mixed array. A writer that lost the sign of an
    // integer or the kind of an array element would fail the comparison.
    static Plist::Dictionary everyKind()
    {
        Plist::Dictionary nested;
        nested["inner"] = Plist::Array{Plist::Value(1), Plist::Value("two"), Plist::Value(3.5)};
        Plist::Dictionary dictionary;
        dictionary["negative"] = -1;
        dictionary["minimum"] = std::numeric_limits<qint64>::min();
        dictionary["maximum"] = std::numeric_limits<qint64>::max();
        dictionary["real"] = 92.5;
        // Non-ASCII letters, both kinds of quote and a percent sign must come back unchanged from
        // either form.
        dictionary["text"] = QStringLiteral("Grüße \"%2\" 'quoted' ♫");
        // The explicit length 3 keeps the leading NUL; without it the QByteArray would be empty.
        dictionary["data"] = QByteArray("\x00\x01\xff", 3);
        dictionary["date"] = QDateTime(QDate(2023, 5, 17), QTime(13, 45, 10), Qt::UTC);
        dictionary["flag"] = true;
        dictionary["nested"] = nested;
        return dictionary;
    }

    // Holds every file and package these tests write, and is removed with the test object.
    QTemporaryDir m_folder;
    // Counts the hostile packages, so each data row builds its package under a new name.
    int m_hostilePackages = 0;

private slots:
    void binaryAndXmlRoundTripKeepEveryKindAndSignedIntegers_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::newRow("binary") << true;
        QTest::newRow("xml") << false;
    }

    void binaryAndXmlRoundTripKeepEveryKindAndSignedIntegers()
    {
        QFETCH(bool, binary);
        const QString path = m_folder.filePath(binary ? "kinds.plist" : "kinds.xml");
        if (binary)
            Plist::writeBinaryFile(path, everyKind());
        else
            QVERIFY(PackageFactory::writeFile(path, Plist::toXml(everyKind())));

        const QByteArray bytes = PackageFactory::readFile(path);
        // Shows the writer took the form the row asked for, since only the binary form begins with
        // the bplist00 header.
        QCOMPARE(bytes.startsWith("bplist00"), binary);
        const Plist::Dictionary read = Plist::readFile(path);
        // Equality covers all values; the two reads below also show that get<qint64> returns the
        // negative values, not their unsigned bit patterns.
        QVERIFY(read == everyKind());
        QCOMPARE(read.at("negative").get<qint64>(), qint64(-1));
        QCOMPARE(read.at("minimum").get<qint64>(), std::numeric_limits<qint64>::min());
    }

    // Each date carries milliseconds. The rows lie on both sides of 2001 and before 1970, so
    // fractions of negative and positive offsets are both covered.
    void datesWithFractionsSurviveRepeatedWrites_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::newRow("before 2001") << QDateTime(QDate(2000, 12, 13), QTime(17, 56, 29, 320), Qt::UTC);
        QTest::newRow("after 2001") << QDateTime(QDate(2024, 2, 29), QTime(8, 1, 2, 679), Qt::UTC);
        QTest::newRow("before 1970") << QDateTime(QDate(1950, 6, 1), QTime(0, 0, 0, 1), Qt::UTC);
    }

    void datesWithFractionsSurviveRepeatedWrites()
    {
        QFETCH(QDateTime, date);
        Plist::Dictionary dictionary = {{"date", date}};
        // Three rounds through the binary form would expose any rounding that grows with each
        // write.
        for (int i = 0; i < 3; ++i)
            dictionary = Plist::parse(Plist::toBinary(dictionary));
        QCOMPARE(dictionary.at("date").get<QDateTime>(), date);
    }

    // A Value built from an int holds an integer and one built from 120.0 holds a real. getIf
    // across kinds gives null, and get throws a Plist::Error whose message names both kinds.
    void typedReadSucceedsOnlyForTheStoredKind()
    {
        const Plist::Value integer(120);
        const Plist::Value real(120.0);
        QVERIFY(integer.getIf<double>() == nullptr);
        QVERIFY(real.getIf<qint64>() == nullptr);
        QCOMPARE(integer.kind(), Plist::Kind::INTEGER);
        QCOMPARE(real.kind(), Plist::Kind::REAL);
        try {
            integer.get<double>();
            QFAIL("An integer was read as a real");
        } catch (const Plist::Error& error) {
            QVERIFY(QString(error.what()).contains("integer"));
            QVERIFY(QString(error.what()).contains("real"));
        }
    }

    void invalidUtf8IsReplacedOnReadAndRefusedOnWrite()
    {
        // libplist would write such bytes mangled; what we read must always be writable again.
        QByteArray bytes = Plist::toBinary({{"key", "abc"}});
        // The stored text is patched to the same length, 3 bytes, so the offsets in the rest of
        // the binary list stay valid and only the text becomes invalid UTF-8.
        bytes.replace("abc", "a\xff"
                             "c");
        const Plist::Dictionary read = Plist::parse(bytes);
        // The bad byte is read as U+FFFD, whose UTF-8 form is EF BF BD, so the 3-byte text becomes
        // 5 bytes.
        QCOMPARE(read.at("key").get<std::string>(), std::string("a\xEF\xBF\xBD"
                                                                "c"));
        // The replaced text can be written and reads back equal, which is the rule from the
        // comment above.
        QVERIFY(Plist::parse(Plist::toBinary(read)) == read);

        // A byte-order mark at the start of a key or a value is valid UTF-8 and must be kept, not
        // stripped.
        const Plist::Dictionary withBom = {{"\xEF\xBB\xBF"
                                            "key",
                                            "\xEF\xBB\xBF"
                                            "text"}};
        QVERIFY(Plist::parse(Plist::toBinary(withBom)) == withBom);
        // Invalid UTF-8 is refused on write, whether in a value or in a key.
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::toBinary({{"key", std::string("bad\xff")}}));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::toBinary({{std::string("bad\xfe"), 1}}));
    }

    // Each key holds an X where a NUL is patched in later. The second key has a non-ASCII letter,
    // so the binary form stores it as UTF-16 and the X takes two bytes.
    void keyWithNulRaisesInsteadOfAborting_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("ascii") << QByteArray("keyXname");
        QTest::newRow("utf-16") << QByteArray("k\xc3\xa9yXname");
    }

    void keyWithNulRaisesInsteadOfAborting()
    {
        // libplist asserts on such a key; a damaged package must not take the program down.
        QFETCH(QByteArray, key);
        QByteArray bytes = Plist::toBinary({{key.toStdString(), 1}, {"other", "value"}});
        // In the ASCII row the key's bytes appear as they are. In the UTF-16 row the X shows up as
        // X, a zero byte and then n, because each character takes two bytes; that 3-byte run is
        // searched instead.
        QVERIFY(bytes.contains(key.startsWith("keyX") ? key : QByteArray("X\0n", 3)));
        // Swapping the X for a zero byte keeps the length, so only the key's content changes and
        // the list's structure stays intact.
        bytes.replace(key.startsWith("keyX") ? key : QByteArray("X\0n", 3),
                      key.startsWith("keyX") ? QByteArray("key\0name", 8) : QByteArray("\0\0n", 3));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::parse(bytes));
    }

    void hostileListIsRefusedOrReadWithoutCrashingOrStalling_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        for (const HostilePlists::Case& hostile : HostilePlists::all())
            QTest::newRow(hostile.name.constData()) << hostile.bytes << hostile.refused;
    }

    // Each of these once crashed the process (stack overflow in libplist's recursive parser) or
    // took minutes to hours; the reader must refuse the list or read it, in time linear in its size.
    void hostileListIsRefusedOrReadWithoutCrashingOrStalling()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        // A case marked refused must throw; any other case must give a non-empty dictionary.
        if (refused)
            QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::parse(bytes));
        else
            QVERIFY(!Plist::parse(bytes).empty());

        // Through a package reader, as the search meets it.
        const QString package =
            PackageFactory(m_folder.path(), QStringLiteral("Hostile%1").arg(++m_hostilePackages)).build();
        // The bytes replace the metadata list of alternative 000, which a package without an
        // ActiveVariant selects, so ProjectData meets them on construction.
        QVERIFY(PackageFactory::writeFile(package + "/Alternatives/000/MetaData.plist", bytes));
        if (refused)
            QVERIFY_THROWS_EXCEPTION(Plist::Error, Vorn::ProjectData{package});
        else
            Vorn::ProjectData{package};
    }

    // The rows cover real fixtures and UTF-16 text in binary and UTF-8 text in XML. They also
    // cover values of another kind than expected, a missing key, a key changed by a stray byte, a
    // key given twice, kinds the reader refuses, and every hostile case.
    void keyedReadGivesTheWholeReadsValuesAndErrors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("refused");
        const auto fixture = [](const char* relative) {
            return PackageFactory::readFile(QStringLiteral(ORVELLE_FIXTURES_DIR "/") +
                                            QLatin1String(relative));
        };
        QTest::newRow("metadata of a real package")
            << fixture("GlitterBalloons.logicx/Alternatives/000/MetaData.plist") << false;
        QTest::newRow("information of a real package")
            << fixture("cakes-of-pan.logicx/Resources/ProjectInformation.plist") << false;
        // Binary lists keep a text that is not ASCII as UTF-16.
        const Plist::Dictionary texts = {{"SongKey", "Grüße ♫"}, {"SongGenderKey", "mi\xC3\xB1or"}};
        QTest::newRow("UTF-16 texts") << Plist::toBinary(texts) << false;
        QTest::newRow("UTF-8 texts in XML") << Plist::toXml(texts) << false;
        QTest::newRow("integer given as a real") << Plist::toBinary({{"BeatsPerMinute", 120.0}}) << false;
        QTest::newRow("text given as an integer") << Plist::toBinary({{"SongKey", 5}}) << false;
        QTest::newRow("kept key missing") << Plist::toBinary({{"Elsewhere", 1}}) << false;
        // Stray bytes in a key read as U+FFFD: that key is no longer the kept one.
        QByteArray strayKey = Plist::toBinary({{"SongXKey", "C"}, {"SongKey", "D"}});
        // Replaces 8 bytes with 8, so the list stays valid and only that key's text changes.
        strayKey.replace("SongXKey", "Song\xffKey");
        QTest::newRow("stray byte in a key") << strayKey << false;
        const QByteArray xmlHead = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
        // Whichever of the two values a whole read keeps, the keyed read must keep the same one.
        QTest::newRow("kept key given twice")
            << xmlHead + "<key>SongKey</key><string>C</string><key>SongKey</key><string>D</string>"
                         "</dict></plist>"
            << false;
        // A kind the reader does not model refuses the whole list, wherever it lies: the integer
        // 0x5A5A under another key made a UID.
        QByteArray uid = Plist::toBinary({{"SongKey", "C"}, {"Elsewhere", Plist::Array{0x5A5A}}});
        // The pattern must occur once, so the replace below changes only the array element and
        // nothing else in the list.
        QCOMPARE(uid.count("\x11\x5A\x5A"), 1);
        uid.replace("\x11\x5A\x5A", "\x81\x5A\x5A");
        QTest::newRow("UID under another key") << uid << true;
        // Both reads need a dictionary at the top, so an array there refuses the list.
        QTest::newRow("top-level array")
            << QByteArray("<plist version=\"1.0\"><array><integer>1</integer></array></plist>") << true;
        for (const HostilePlists::Case& hostile : HostilePlists::all())
            QTest::newRow(hostile.name.constData()) << hostile.bytes << hostile.refused;
    }

    // A reader that converts only the keys it uses must read exactly what the whole read gives under
    // them, and refuse a list with the same error.
    void keyedReadGivesTheWholeReadsValuesAndErrors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, refused);
        // A key absent from the list is simply absent from both results, as the "kept key missing"
        // row checks.
        const Plist::KeyNames keys = {"BeatsPerMinute", "SongKey", "SongGenderKey", "LastSavedFrom",
                                      "VariantNames"};
        QByteArray wholeError;
        QByteArray keyedError;
        Plist::Dictionary whole;
        Plist::Dictionary keyed;
        try {
            whole = Plist::parse(bytes);
        } catch (const Plist::Error& error) {
            wholeError = error.what();
        }
        try {
            keyed = Plist::parse(bytes, keys);
        } catch (const Plist::Error& error) {
            keyedError = error.what();
        }
        // Both reads must fail with the same message, or both succeed.
        QCOMPARE(keyedError, wholeError);
        // The row's refused flag must match whether the whole read failed.
        QCOMPARE(!wholeError.isEmpty(), refused);
        // The expected result is the whole read cut down to the kept keys, so the keyed read may
        // hold neither an extra key nor a different value.
        Plist::Dictionary expected;
        for (const std::string_view key : keys) {
            const auto found = whole.find(std::string(key));
            if (found != whole.end())
                expected.insert(*found);
        }
        QVERIFY(keyed == expected);
    }

    void oversizedListIsRefusedBeforeItIsRead_data()
    {
        QTest::addColumn<qint64>("size");
        // One byte over Plist::maximumSize is the smallest size the check must refuse; four
        // gigabytes is 2^32, which does not fit in 32 unsigned bits.
        QTest::newRow("one byte beyond the bound") << qint64(Plist::maximumSize + 1);
        // Sparse: reading it in would take seconds and gigabytes.
        QTest::newRow("four gigabytes") << qint64(4) * 1024 * 1024 * 1024;
    }

    // A list larger than any real one costs seconds and hundreds of MiB to parse; its size alone
    // refuses it, before a byte is read.
    void oversizedListIsRefusedBeforeItIsRead()
    {
        QFETCH(qint64, size);
        const QString path = m_folder.filePath(QStringLiteral("oversized-%1.plist").arg(size));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A valid 1024-byte list starts the file, and resize pads it to the row's size, so only
        // the size can be the reason for refusal.
        QCOMPARE(file.write(HostilePlists::listOfSize(1024)), qint64(1024));
        QVERIFY(file.resize(size));
        file.close();
        try {
            Plist::readFile(path);
            QFAIL("an oversized list was read");
        } catch (const Plist::Error& error) {
            // The message shows that the size check refused the file, not a parse failing on the
            // zero-filled tail.
            QVERIFY2(QByteArray(error.what()).contains("larger than any the reader accepts"), error.what());
        }
        // The same bound holds for bytes already in memory.
        QVERIFY_THROWS_EXCEPTION(Plist::Error,
                                 Plist::parse(HostilePlists::listOfSize(Plist::maximumSize + 1)));
    }

    // Rows with create false write nothing; the named-pipe row makes a FIFO at the path instead.
    void unreadableDataRaisesPlistError_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("create");
        QTest::newRow("missing file") << QByteArray() << false;
        QTest::newRow("named pipe") << QByteArray() << false;
        QTest::newRow("empty file") << QByteArray() << true;
        QTest::newRow("garbage text") << QByteArray("this is not a property list") << true;
        QTest::newRow("truncated binary") << QByteArray("bplist00\xd1\x01\x02", 11) << true;
        QTest::newRow("binary header only") << QByteArray("bplist00") << true;
        QTest::newRow("top-level array")
            << QByteArray("<plist version=\"1.0\"><array><integer>1</integer></array></plist>") << true;
        QTest::newRow("top-level string")
            << QByteArray("<plist version=\"1.0\"><string>x</string></plist>") << true;
    }

    void unreadableDataRaisesPlistError()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, create);
        // Each row writes its own file, named after its data tag, so rows do not see each other's
        // files.
        const QString path =
            m_folder.filePath(QStringLiteral("broken-%1.plist").arg(QTest::currentDataTag()));
        if (create)
            QVERIFY(PackageFactory::writeFile(path, content));
        // Opening a pipe would wait for a writer forever.
        if (QByteArray(QTest::currentDataTag()) == "named pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::readFile(path));
    }

    // A write that fails must raise and leave an existing file byte for byte as it was.
    void failedWriteRaisesAndKeepsTheOlderFile()
    {
        const QString path = m_folder.filePath("kept.plist");
        Plist::writeBinaryFile(path, {{"version", 1}});
        // Kept so each failed write below can be compared with it.
        const QByteArray before = PackageFactory::readFile(path);

        // A text libplist cannot hold fails before anything touches the file.
        QVERIFY_THROWS_EXCEPTION(Plist::Error,
                                 Plist::writeBinaryFile(path, {{"text", std::string("a\0b", 3)}}));
        QCOMPARE(PackageFactory::readFile(path), before);
        // A write into a folder that does not exist must also raise.
        QVERIFY_THROWS_EXCEPTION(
            Plist::Error, Plist::writeBinaryFile(m_folder.filePath("missing/x.plist"), {{"version", 2}}));

        if (geteuid() == 0)
            QSKIP("Running as root: a read-only folder does not stop the write");
        // Only owner read and search remain on the folder, so nothing new can be created in it and
        // the write must throw.
        QVERIFY(QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY_THROWS_EXCEPTION(Plist::Error, Plist::writeBinaryFile(path, {{"version", 2}}));
        // Restores owner write so the folder can be cleaned up and later tests can write into it.
        QVERIFY(QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        // The refused write left the earlier content intact.
        QCOMPARE(PackageFactory::readFile(path), before);
    }
};

ORVELLE_TEST_MAIN(TestPlist)
#include "tst_plist.moc"
