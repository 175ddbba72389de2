#pragma once

#include <QObject>

class QSocketNotifier;

namespace Vorn {

// Turns SIGTERM, SIGINT and SIGHUP (logout, systemctl, kill, Ctrl+C) into an ordinary quit on the
// GUI thread. The handler only writes the signal's number into a pipe, which is all it may safely
// do; a notifier reads it in the event loop and emits quitRequested. One instance per process; the
// previous handlers come back when it goes. GUI thread.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // A quit signal arrived and was read (quitRequested was emitted).
    bool hasArrived() const { return m_arrived; }

signals:
    void quitRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
    bool m_arrived = false;
};

} // namespace Vorn
