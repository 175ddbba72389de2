/*
 * Repairs a damaged package, then reads it back the way the catalogue does, so that a repair which
 * still does not read becomes STILL_UNREADABLE with the text of what the read threw. The search
 * without arguments passes the monitor's root search paths to the overload that takes them.
 */
#include "recoverableprojectsearch.h"

#include <exception>

#include <QDebug>

#include "core/exception.h"
#include "monitor/projectmonitor.h"
#include "monitor/projectrecords.h"
#include "projects/projectdetails.h"
#include "projects/projectrecovery.h"
#include "projects/projectslogging.h"

namespace Vorn {

namespace {

// Why a package does not read: the text of what its read threw.
QString readFailure(const std::exception_ptr& error)
{
    // An exception_ptr can only be looked into by rethrowing it. Each catch turns one kind of
    // exception into text, and any other kind falls through to the fixed message.
    try {
        std::rethrow_exception(error);
    } catch (const Exception& exception) {
        return exception.message();
    } catch (const std::exception& exception) {
        return QString::fromLocal8Bit(exception.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error!");
}

} // namespace

RecoverySearchResult findDamagedProjects()
{
    return findDamagedProjects(ProjectMonitor::instance().getRootSearchPaths());
}

RecoverableProject::Outcome repairProject(const RecoverableProject& project)
{
    RecoverableProject::Outcome outcome = project.recover();
    // Only a REPAIRED outcome is read back; any other outcome is returned as recover() gave it.
    if (outcome.result != RecoverableProject::Outcome::Result::REPAIRED)
        return outcome;
    const RecordValues values = readRecordValues(ProjectDetails(project.getPath()), false);
    if (values.readError) {
        outcome.result = RecoverableProject::Outcome::Result::STILL_UNREADABLE;
        outcome.reason = readFailure(values.readError);
        qCWarning(lcRepair) << "The repaired project still cannot be read:" << project.getPath() << "-"
                            << outcome.reason;
        return outcome;
    }
    // Runs off the GUI thread: the monitor is told, never made here.
    if (ProjectMonitor* monitor = ProjectMonitor::existingInstance())
        monitor->directoryChanged(project.getPath());
    return outcome;
}

} // namespace Vorn
