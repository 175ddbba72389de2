#include "quitsignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDebug>
#include <QSocketNotifier>

#include "app/applogging.h"

namespace Vorn {

namespace {

const int quitSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends, [0] read by the notifier, [1] written by the handler. A signal handler can
// reach nothing but process-wide state, so these are the one exception to keeping state in objects.
int pipeEnds[2] = {-1, -1};
struct sigaction previousActions[3];

// Async-signal-safe: write(2) only, errno left as it was found.
void onQuitSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (pipeEnds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0) {
        qCWarning(lcApp) << "Quit signals are not handled: no pipe for them";
        return;
    }
    // A full pipe must never block the handler; one byte waiting is enough to quit.
    ::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(pipeEnds[0], F_SETFL, ::fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action = {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(quitSignalNumbers[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(quitSignalNumbers[i], &previousActions[i], nullptr);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::readPipe()
{
    char byte = 0;
    int signalNumber = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1)
        signalNumber = byte;
    if (signalNumber == 0)
        return;
    m_arrived = true;
    qCInfo(lcApp).noquote() << QStringLiteral("Quitting on signal %1").arg(signalNumber);
    emit quitRequested(signalNumber);
}

} // namespace Vorn
