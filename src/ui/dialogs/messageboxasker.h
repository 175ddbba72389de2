#pragma once

#include "core/question.h"

// Asks a question with a modal message box over the window in front: Yes and No (default No), or
// Yes, No and Cancel. Closing the box any other way answers Cancel (No when Cancel is not offered).
Vorn::Question::Answer askWithMessageBox(const Vorn::Question& question);
