#pragma once

#include <QLoggingCategory>

namespace Vorn {

// Each layer declares the categories of its areas in a header like this one and defines them once,
// all with their debug lines off (QtInfoMsg): Logging::Log turns them on for the debug level, and a
// logging rule for one area (QT_LOGGING_RULES="orvelle.monitor.debug=true") opens that area alone.

// "orvelle.alerts": the alerts shown to the user, as the error handler hands them over.
Q_DECLARE_LOGGING_CATEGORY(lcAlerts)

// "orvelle.settings": the settings file and the preferences, read or written in any layer.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

} // namespace Vorn
