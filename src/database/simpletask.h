#pragma once

#include <functional>

#include "database/task.h"

namespace Vorn {

// Runs a function on the worker thread, then posts callback; a failure posts errorCallback instead.
class SimpleTask : public Task
{
public:
    explicit SimpleTask(std::function<void()> job);

    std::function<void()> work;

    quint16 exec() override;
};

} // namespace Vorn
