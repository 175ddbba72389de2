#pragma once

#include <QSize>
#include <QString>

namespace OrvelleTest {

// Gives the offscreen platform one screen of 1,366 x 768, the smallest laptop screen the window and
// its dialogs must fit. Configure it after the TestEnvironment and before the application object;
// ORVELLE_LAPTOP_TEST_MAIN does both.
class LaptopScreen
{
public:
    static constexpr QSize size{1366, 768};

    // Writes the platform's screen description into `folder` and points QT_QPA_PLATFORM at it.
    static bool configure(const QString& folder);
};

} // namespace OrvelleTest

// ORVELLE_TEST_MAIN on the laptop screen.
#define ORVELLE_LAPTOP_TEST_MAIN(TestClass)                                                                  \
    int main(int argc, char* argv[])                                                                         \
    {                                                                                                        \
        OrvelleTest::TestEnvironment environment;                                                            \
        if (!OrvelleTest::LaptopScreen::configure(environment.path()))                                       \
            return 2;                                                                                        \
        QApplication application(argc, argv);                                                                \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
