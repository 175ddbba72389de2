#pragma once

#include "core/alertpresenter.h"

namespace Vorn {

// Shows each error report as a modal message box: the title as its text, the details as its
// informative text, one OK button.
class MessageBoxAlertPresenter : public AlertPresenter
{
public:
    void present(const ErrorHandler::ErrorDetails& report) override;
};

} // namespace Vorn
