#pragma once

#include "core/alertpresenter.h"

// Shows each error report as a modal message box: the title as its text, the details as its
// informative text, one OK button.
class MessageBoxAlertPresenter : public Vorn::AlertPresenter
{
public:
    void present(const Vorn::ErrorHandler::ErrorDetails& report) override;
};
