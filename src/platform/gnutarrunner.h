#pragma once

#include "platform/tarrunner.h"

namespace Vorn {

// Runs the system's GNU tar directly, each argument on its own and no shell in between. Success is
// exit code 0; what tar writes to its standard output is never taken as the verdict. A run that
// outlasts its time bound is killed and fails.
class GnuTarRunner : public TarRunner
{
public:
    // Far beyond what packing or unpacking a catalogue takes; only a hung or endless run meets it.
    static constexpr int defaultTimeoutMs = 10 * 60 * 1000;

    explicit GnuTarRunner(int timeLimitMs = defaultTimeoutMs);

    TarOutcome create(const QString& archivePath, const QString& folder) override;
    TarListing list(const QString& archivePath) override;
    TarOutcome extract(const QString& archivePath, const QString& folder,
                       const QStringList& members) override;

    // The members of `tar --list` (names) and `tar --list --verbose` (types) paired in order; empty
    // with `ok` false when the two disagree. Exposed for tests.
    static bool pairListings(const QStringList& names, const QStringList& verboseLines,
                             QList<TarMember>& members);

private:
    TarOutcome runTar(const QStringList& arguments, QString* standardOutput = nullptr) const;

    int m_timeoutMs;
};

} // namespace Vorn
