#pragma once

#include <functional>

#include <QString>

namespace Vorn {

// A Yes/No (or Yes/No/Cancel) question put to the user by non-GUI code. The GUI answers it with a
// modal message box; tests answer it with a script.
struct Question
{
    enum class Answer
    {
        Yes,
        No,
        Cancel,
    };

    QString text;
    QString informativeText;
    // Offers Cancel as a third button; without it the box has Yes and No, No being the default.
    bool withCancel = false;
    // Texts of the Yes and No buttons when the standard words would not say what happens.
    QString yesText;
    QString noText;
};

using Asker = std::function<Question::Answer(const Question&)>;

} // namespace Vorn
