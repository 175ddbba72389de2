/*
 * Handles the exception currently being caught. logCaughtException rethrows it to pick the most
 * specific printer and logs a headline with its text. reportCaughtException does the same and then
 * queues a critical alert. Both must be called inside a catch block, since a bare throw with no
 * active exception terminates the program.
 */
#include "logcaught.h"

#include <exception>
#include <stdexcept>

#include <QDebug>
#include <QLoggingCategory>

#include "core/errorhandler.h"
#include "core/exception.h"

namespace Vorn {

void logCaughtException(const QLoggingCategory& category, const char* headline)
{
    try {
        throw;
    } catch (const IOException& exception) {
        qCCritical(category) << headline;
        qCCritical(category) << exception;
    } catch (const DbException& exception) {
        qCCritical(category) << headline;
        qCCritical(category) << exception;
    } catch (const Exception& exception) {
        qCCritical(category) << headline;
        qCCritical(category) << exception;
    } catch (const std::exception& exception) {
        qCCritical(category) << headline;
        qCCritical(category) << exception.what();
    } catch (...) {
        qCCritical(category) << headline;
        qCCritical(category) << "Unknown exception caught...";
    }
}

void reportCaughtException(const QLoggingCategory& category, const QString& headline)
{
    // The UTF-8 bytes live until the end of this full expression, which covers the whole logging
    // call.
    logCaughtException(category, headline.toUtf8().constData());
    try {
        throw;
    } catch (const IOException& exception) {
        showCriticalError(headline, exception);
    } catch (const DbException& exception) {
        showCriticalError(headline, exception);
    } catch (const Exception& exception) {
        showCriticalError(headline, exception);
    } catch (const std::exception& exception) {
        showCriticalError(headline, exception);
    } catch (...) {
        // Anything not derived from std::exception gets a fixed placeholder as its alert details.
        showCriticalError(headline, std::runtime_error("Unknown error!"));
    }
}

} // namespace Vorn
