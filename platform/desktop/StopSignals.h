#pragma once
// SIGTERM, SIGINT, SIGHUP and SIGQUIT as an event of the GUI thread: the handler only
// writes the signal's number to a pipe, which a socket notifier reads, so the
// program ends the ordinary way (buttons released, port closed, icon removed)
// and nothing of the program runs inside a signal handler.
#include <QObject>

class QSocketNotifier;

class StopSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers for the four signals; one instance at a time.
    // Throws std::runtime_error naming the call that failed.
    explicit StopSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

signals:
    void stopRequested(int signal);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};
