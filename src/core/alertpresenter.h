#pragma once

#include "core/errorhandler.h"

namespace Vorn {

// Shows one error report to the user. Called on the GUI thread only, one report at a time; it may
// block in a nested event loop (a modal box) until the user closes the alert.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const ErrorHandler::ErrorDetails& report) = 0;
};

} // namespace Vorn
