/*
 * Runs one DBC loading job at a time and reports its outcome through a callback. Load starts the
 * job and a timer; Poll, run by that timer, copies the job's progress into the dialog until the
 * job has finished. It then takes the result and passes it on with the flag given to Load.
 */
#include "app/dbc_loader.h"

#include "signals/dbc_load_job.h"

#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int PollMs = 50;
constexpr int ShowAfterMs = 500;
constexpr int Steps = 1000;

QString Megabytes(uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / (1024.0 * 1024.0), 'f', 1);
}

} // namespace

TDbcLoader::TDbcLoader(QWidget* window, TFinished finished)
    : Window(window), Finished(std::move(finished)), PollTimer(new QTimer(this)) {
    PollTimer->setInterval(PollMs);
    connect(PollTimer, &QTimer::timeout, this, &TDbcLoader::Poll);
}

TDbcLoader::~TDbcLoader() {
    Job.reset();
    CloseDialog();
}

void TDbcLoader::Load(std::vector<std::string> files, bool atStart) {
    Job.reset();
    CloseDialog();
    AtStart = atStart;
    Job = std::make_unique<TDbcLoadJob>(std::move(files));
    Job->Start();

    Dialog = new QProgressDialog(QStringLiteral("Loading DBC files..."), QStringLiteral("Stop"), 0,
                                 Steps, Window);
    Dialog->setObjectName(QStringLiteral("dlgDbcLoad"));
    Dialog->setWindowTitle(QStringLiteral("DBC"));
    Dialog->setAutoClose(false);
    Dialog->setAutoReset(false);
    Dialog->setMinimumDuration(ShowAfterMs);
    Dialog->setValue(0);
    // Stop only asks the job to end; Poll still collects the result and calls Finished.
    connect(Dialog, &QProgressDialog::canceled, this, [this] {
        if (Job)
            Job->Stop();
        if (Dialog)
            Dialog->setLabelText(QStringLiteral("Stopping..."));
    });
    PollTimer->start();
}

QProgressDialog* TDbcLoader::Progress() const {
    return Dialog;
}

void TDbcLoader::Poll() {
    if (!Job) {
        PollTimer->stop();
        return;
    }
    if (!Job->Finished()) {
        const uint64_t total = Job->Total();
        const uint64_t done = std::min(Job->Done(), total);
        if (Dialog && total > 0 && !Dialog->wasCanceled()) {
            // Multiplying before dividing keeps the fraction in integer arithmetic: 3 of 12 bytes
            // gives 3 * 1000 / 12 = 250, whereas 3 / 12 would give 0.
            Dialog->setValue(static_cast<int>(done * Steps / total));
            Dialog->setLabelText(QStringLiteral("Loading DBC files: %1 of %2 MB")
                                     .arg(Megabytes(done), Megabytes(total)));
        }
        return;
    }
    PollTimer->stop();
    TDbcLoad load = Job->TakeResult();
    // The job goes before the callback runs, so Busy() is already false there and the callback may
    // start another loading.
    Job.reset();
    CloseDialog();
    Finished(std::move(load), AtStart);
}

void TDbcLoader::CloseDialog() {
    if (!Dialog)
        return;
    Dialog->hide();
    Dialog->deleteLater();
    Dialog = nullptr;
}
