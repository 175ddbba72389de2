/*
 * Logs a headline and the exception currently being handled, by rethrowing it and catching it by
 * type.
 */
#include "logcaught.h"

#include <exception>

#include <QDebug>

#include "core/exception.h"

namespace Vorn {

void logCaughtException(const char* headline)
{
    try {
        // The bare throw rethrows the exception in flight; outside a catch block it calls
        // std::terminate.
        throw;
    } catch (const IOException& exception) {
        qCritical() << headline;
        qCritical() << exception;
    } catch (const DbException& exception) {
        qCritical() << headline;
        qCritical() << exception;
    } catch (const Exception& exception) {
        qCritical() << headline;
        qCritical() << exception;
    } catch (const std::exception& exception) {
        qCritical() << headline;
        qCritical() << exception.what();
    } catch (...) {
        qCritical() << headline;
        qCritical() << "Unknown exception caught...";
    }
}

} // namespace Vorn
