#include "database/guihandoff.h"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>

#include "database/taskmanager.h"

namespace Vorn {

namespace {

// The run's collected work on this thread, if a run is under way.
thread_local std::vector<std::function<void()>>* collected = nullptr;

// Pieces per event: few enough that the GUI thread is never kept from its events for long.
constexpr std::size_t piecesPerEvent = 16;

} // namespace

bool GuiHandOff::post(std::function<void()> work)
{
    if (!QCoreApplication::instance())
        return false;
    if (!collected)
        return postNow(std::move(work));
    collected->push_back(std::move(work));
    if (collected->size() >= piecesPerEvent)
        postAll(std::exchange(*collected, {}));
    return true;
}

void GuiHandOff::postAll(std::vector<std::function<void()>> pieces)
{
    // Without an application (its end), nothing runs on the GUI thread any more: the work is
    // done here, as a single post would have found no application either.
    auto work = std::make_shared<std::vector<std::function<void()>>>(std::move(pieces));
    const bool posted = postNow([work] {
        for (std::function<void()>& piece : *work)
            std::exchange(piece, nullptr)();
    });
    if (!posted) {
        for (std::function<void()>& piece : *work)
            std::exchange(piece, nullptr)();
    }
}

bool GuiHandOff::postNow(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    QMetaObject::invokeMethod(
        application, [work = std::move(work), expected = TaskManager::expectWork()] { work(); },
        Qt::QueuedConnection);
    return true;
}

GuiHandOff::Run::Run() : m_expected(TaskManager::expectWork())
{
    if (!collected)
        collected = &m_work;
}

GuiHandOff::Run::~Run()
{
    if (collected == &m_work)
        collected = nullptr;
    if (!m_work.empty())
        postAll(std::move(m_work));
}

} // namespace Vorn
