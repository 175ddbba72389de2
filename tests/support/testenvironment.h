#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace OrvelleTest {

// Gives one test executable its own HOME, data and config folders in a fresh temporary folder, names
// the application as start-up does and points the log into the temporary data folder. Create it
// before the application object; ORVELLE_TEST_MAIN does.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QString path() const;

    // Empties the data and config folders, e.g. in init() so each test function starts afresh.
    static void clearFolders();

private:
    QTemporaryDir m_root;
};

} // namespace OrvelleTest

// Replacement of QTEST_MAIN: temporary folders first, then a QApplication on the offscreen platform.
#define ORVELLE_TEST_MAIN(TestClass)                                                                         \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        OrvelleTest::TestEnvironment environment;                                                            \
        QApplication application(argc, argv);                                                                \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
