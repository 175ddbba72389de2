/*
 * A ToolButton made checkable; its checked state marks the page that is shown.
 */
#include "pagetabbutton.h"

namespace Vorn {

PageTabButton::PageTabButton(QWidget* parent) : ToolButton(parent)
{
    setCheckable(true);
}

} // namespace Vorn
