#pragma once

#include <QStringList>

class QListView;

namespace OrvelleTest {

// The texts a list view shows, top to bottom; empty while it has no model. GUI thread.
QStringList listTexts(const QListView* view);

} // namespace OrvelleTest
