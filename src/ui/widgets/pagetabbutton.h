#pragma once

#include "ui/widgets/toolbutton.h"

namespace Vorn {

// A checkable tool button that switches a dialog's page, in a row of such buttons that stands in for
// a tab bar. A screen reader meets it as a page tab, selected while its page shows (see
// AccessiblePageTab), rather than as a check box.
class PageTabButton : public ToolButton
{
    Q_OBJECT

public:
    explicit PageTabButton(QWidget* parent = nullptr);
};

} // namespace Vorn
