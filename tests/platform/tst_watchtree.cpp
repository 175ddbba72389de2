#include <algorithm>

#include <QTest>

#include "platform/watchtree.h"
#include "support/testenvironment.h"

using Vorn::WatchTree;

namespace {

std::vector<int> sorted(std::vector<int> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

class TestWatchTree : public QObject
{
    Q_OBJECT

private slots:
    void childrenAreFoundByNameInAnyOrder();
    void renameAndReplacementKeepTheTreeConsistent();
};

// Names arrive in readdir order, not sorted; every look-up must still find its folder.
void TestWatchTree::childrenAreFoundByNameInAnyOrder()
{
    WatchTree tree;
    tree.addTop(1, QStringLiteral("/music"), 10, 1);
    const QStringList names = {"Song.logicx", "Alternatives", "000", "zeta", "Beta", "beta", "001"};
    int wd = 2;
    for (const QString& name : names) {
        QVERIFY(tree.addChild(wd, 1, name, 100 + wd, 1).empty());
        ++wd;
    }
    wd = 2;
    for (const QString& name : names) {
        QCOMPARE(tree.child(1, name).value_or(-1), wd);
        QCOMPARE(tree.path(wd++), QStringLiteral("/music/") + name);
    }
    QVERIFY(!tree.child(1, QStringLiteral("missing")).has_value());
    QVERIFY(!tree.child(1, QStringLiteral("Song")).has_value());
    QCOMPARE(tree.size(), names.size() + 1);
}

void TestWatchTree::renameAndReplacementKeepTheTreeConsistent()
{
    WatchTree tree;
    tree.addTop(1, QStringLiteral("/music"), 10, 1);
    tree.addChild(2, 1, QStringLiteral("Old.logicx"), 20, 1);
    tree.addChild(3, 2, QStringLiteral("Resources"), 30, 1);
    tree.addChild(4, 1, QStringLiteral("Other.logicx"), 40, 1);
    tree.addChild(5, 4, QStringLiteral("Alternatives"), 50, 1);

    // A rename in place: found under its new name only, its subtree follows.
    QVERIFY(tree.move(2, 1, QStringLiteral("New.logicx")).empty());
    QVERIFY(!tree.child(1, QStringLiteral("Old.logicx")).has_value());
    QCOMPARE(tree.child(1, QStringLiteral("New.logicx")).value_or(-1), 2);
    QCOMPARE(tree.path(3), QStringLiteral("/music/New.logicx/Resources"));

    // A rename over an existing folder removes the one it replaces, with what lies below it.
    QCOMPARE(sorted(tree.move(2, 1, QStringLiteral("Other.logicx"))), std::vector<int>({4, 5}));
    QCOMPARE(tree.child(1, QStringLiteral("Other.logicx")).value_or(-1), 2);
    QVERIFY(!tree.contains(4) && !tree.contains(5));

    // Moved under another folder, then removed with its subtree.
    tree.addChild(6, 1, QStringLiteral("Album"), 60, 1);
    QVERIFY(tree.move(2, 6, QStringLiteral("Other.logicx")).empty());
    QVERIFY(!tree.child(1, QStringLiteral("Other.logicx")).has_value());
    QCOMPARE(tree.path(3), QStringLiteral("/music/Album/Other.logicx/Resources"));
    QCOMPARE(sorted(tree.removeSubtree(6)), std::vector<int>({2, 3, 6}));
    QCOMPARE(tree.size(), 1);
    QVERIFY(!tree.child(1, QStringLiteral("Album")).has_value());
}

ORVELLE_TEST_MAIN(TestWatchTree)

#include "tst_watchtree.moc"
