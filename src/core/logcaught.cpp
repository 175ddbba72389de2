#include "logcaught.h"

#include <exception>
#include <stdexcept>

#include <QDebug>

#include "core/errorhandler.h"
#include "core/exception.h"

namespace Vorn {

void logCaughtException(const char* headline)
{
    try {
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

void reportCaughtException(const QString& headline)
{
    logCaughtException(headline.toUtf8().constData());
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
        showCriticalError(headline, std::runtime_error("Unknown error!"));
    }
}

} // namespace Vorn
