#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread (through
// a self-pipe), so the application quits through its event loop and every
// destructor runs. One instance per process; create it on the main thread.
#include <QObject>

class QSocketNotifier;

namespace quillo::shell {

class UnixSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

Q_SIGNALS:
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quillo::shell
