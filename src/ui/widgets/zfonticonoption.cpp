#include "zfonticonoption.h"

QColor ZFontIconOption::gColor;
QColor ZFontIconOption::gColorOn;
QColor ZFontIconOption::gColorActive;
QColor ZFontIconOption::gColorActiveOn;
QColor ZFontIconOption::gColorDisabled;
QColor ZFontIconOption::gColorSelected;
