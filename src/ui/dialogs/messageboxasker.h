#pragma once

#include "core/question.h"

namespace Vorn {

// Asks a question with a modal message box over the window in front: Yes and No (default No), or
// Yes, No and Cancel. Closing the box any other way answers Cancel (No when Cancel is not offered).
Question::Answer askWithMessageBox(const Question& question);

} // namespace Vorn
