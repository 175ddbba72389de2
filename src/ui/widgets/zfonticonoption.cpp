/*
 * Storage of the shared default colours, each an invalid QColor until assigned.
 */
#include "zfonticonoption.h"

namespace Vorn {

QColor ZFontIconOption::gColor;
QColor ZFontIconOption::gColorOn;
QColor ZFontIconOption::gColorActive;
QColor ZFontIconOption::gColorActiveOn;
QColor ZFontIconOption::gColorDisabled;
QColor ZFontIconOption::gColorSelected;

} // namespace Vorn
