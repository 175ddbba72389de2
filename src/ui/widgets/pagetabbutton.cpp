#include "pagetabbutton.h"

PageTabButton::PageTabButton(QWidget* parent) : ToolButton(parent)
{
    setCheckable(true);
}
