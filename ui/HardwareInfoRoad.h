// The main window's road to the about dialog's hardware page: fills in the
// host versions, shows the panels of the running hands and, on the dialog's
// "获取信息", queries every running glove on that glove's own worker thread and
// counts the answers into one status line. A batch is bounded: it ends when
// every hand answered, when its time-out passes (hands still silent count as
// failures) or when a queried hand stops; answers of an older batch are
// dropped by their batch number. Owns the dialog (parentless). GUI thread; the
// query itself runs on the hand worker threads.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>

class QTimer;

namespace orv {

class AboutDialog;
class AppController;
class HandWorker;
class RunPage;
struct HardwareDeviceInfo;

class HardwareInfoRoad : public QObject {
public:
    // Above the worker's own worst case: a 300 ms pause, then three tries of
    // 3000 ms with 200 ms between them, then the stream restart.
    static constexpr int kDefaultBatchTimeoutMs = 15000;

    HardwareInfoRoad(AppController* controller, RunPage* runPage, QObject* parent = nullptr);
    ~HardwareInfoRoad() override;

    AboutDialog* dialog() const { return m_dialog; }
    // Tests shorten the bound of a batch.
    void setBatchTimeoutMs(int ms) { m_batchTimeoutMs = ms; }

    void showAbout();
    void refreshAboutHardwareState();
    void onHardwareRefreshRequested();
    void queryHandHardware(int hand);
    void onHardwareInfoResult(std::uint64_t batch, int hand, bool ok, const HardwareDeviceInfo& info,
                              const QString& error);

    int pendingQueries() const { return m_pending; }
    int successes() const { return m_successes; }
    int failures() const { return m_failures; }
    QString lastError() const { return m_lastError; }

    static QString libraryVersionsText();

private:
    void failPendingHand(int hand, const QString& error);
    void onBatchTimeout();
    void onStateChanged();
    void sweepStoppedHands(std::uint64_t batch);
    void finishBatchIfDone();

    AppController* m_controller;
    RunPage* m_runPage;
    AboutDialog* m_dialog = nullptr;   // owned
    QTimer* m_batchTimer = nullptr;
    int m_batchTimeoutMs = kDefaultBatchTimeoutMs;

    std::uint64_t m_batch = 0;
    int m_pending = 0;
    int m_successes = 0;
    int m_failures = 0;
    QString m_lastError;
    // Per hand (0 left, 1 right): asked in this batch and not answered yet,
    // and the worker that was asked.
    std::array<bool, 2> m_handPending{};
    std::array<QPointer<HandWorker>, 2> m_askedWorker;
};

} // namespace orv
