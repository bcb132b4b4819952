#include "app/channel_status_bar.h"

#include <QLabel>
#include <QStatusBar>
#include <QStringList>

namespace {

void SetText(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace

QString GroupedThousands(uint64_t value) {
    QString digits = QString::number(value);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) {
        digits.insert(at, QLatin1Char(','));
    }
    return digits;
}

TChannelStatusBar::TChannelStatusBar(QStatusBar& bar) : QObject(&bar) {
    lbState = Add(bar, "lbStatusState", QStringLiteral("The channel shown"));
    lbRates = Add(bar, "lbStatusRates", QStringLiteral("Frames per second received and sent"));
    lbLoad = Add(bar, "lbStatusLoad",
                 QStringLiteral("Bus load, an estimate: the frames' bits both ways, stuff bits "
                                "counted at their worst case, in per cent of the bit rate"));
    lbTotals = Add(bar, "lbStatusTotals",
                   QStringLiteral("Frames received and sent since the channel opened"));
    lbLink = Add(bar, "lbStatusLink",
                 QStringLiteral("Packets the link parsed from the adapter and the checksum "
                                "errors it found"));
    lbDropped = Add(bar, "lbStatusDropped",
                    QStringLiteral("The oldest frames the Trace page let go at its size limit "
                                   "(still counted and in the table); a recording keeps them"));
    lbProblems = Add(bar, "lbStatusProblems", QString());
    lbProblems->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    lbProblems->hide();
    Clock.start();
}

QLabel* TChannelStatusBar::Add(QStatusBar& bar, const char* name, const QString& tip) {
    auto* label = new QLabel(&bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setToolTip(tip);
    bar.addPermanentWidget(label);
    return label;
}

void TChannelStatusBar::Restart() {
    Previous.reset();
}

void TChannelStatusBar::Update(const TChannelStatusInput& input) {
    SetText(lbState, input.Open ? QStringLiteral("Open") : QStringLiteral("Closed"));
    const qint64 now = Clock.elapsed();
    if (input.Stats) {
        const TChannelStatsSnapshot& stats = *input.Stats;
        if (!input.Open) {
            SetText(lbRates, QStringLiteral("In 0/s  Out 0/s"));
            SetText(lbLoad, QStringLiteral("Load 0.0 %"));
            Previous.reset();
        } else if (!Previous) {
            Previous = stats;
            PreviousMs = now;
        } else if (now - PreviousMs >= MinIntervalMs) {
            const TChannelRates rates = RatesBetween(
                *Previous, stats, static_cast<double>(now - PreviousMs) / 1000.0, input.BitRate);
            SetText(lbRates, QStringLiteral("In %1/s  Out %2/s")
                                 .arg(qRound64(rates.InPerSecond))
                                 .arg(qRound64(rates.OutPerSecond)));
            SetText(lbLoad, input.BitRate > 0
                                ? QStringLiteral("Load %1 %").arg(rates.LoadPercent, 0, 'f', 1)
                                : QStringLiteral("Load -"));
            Previous = stats;
            PreviousMs = now;
        }
        if (lbRates->text().isEmpty()) {
            SetText(lbRates, QStringLiteral("In 0/s  Out 0/s"));
            SetText(lbLoad, QStringLiteral("Load 0.0 %"));
        }
        SetText(lbTotals,
                QStringLiteral("Frames in %1, out %2").arg(stats.FramesIn).arg(stats.FramesOut));
        QStringList problems;
        if (stats.RateReplyMissing) {
            problems << QStringLiteral("No bit-rate reply");
        }
        if (stats.WriteFailures > 0) {
            problems << QStringLiteral("Write failures: %1").arg(stats.WriteFailures);
        }
        // Once the adapter is gone the window closes the channel; the bar keeps saying why
        // until the channel is opened again.
        if (input.AdapterLost) {
            problems << QStringLiteral("Adapter lost");
        }
        // What an slcan adapter's status flags reported.
        if (input.Link && input.Link->AdapterErrors > 0) {
            problems << QStringLiteral("Bus errors: %1").arg(input.Link->AdapterErrors);
        }
        if (input.Link && input.Link->AdapterOverruns > 0) {
            problems << QStringLiteral("Adapter overruns: %1").arg(input.Link->AdapterOverruns);
        }
        SetText(lbProblems, problems.join(QStringLiteral(", ")));
        lbProblems->setVisible(!problems.isEmpty());
    } else {
        SetText(lbRates, QString());
        SetText(lbLoad, QString());
        SetText(lbTotals, QString());
        lbProblems->hide();
    }
    SetText(lbLink, input.Link ? QStringLiteral("Link: %1 packets, %2 checksum errors, %3 resyncs")
                                     .arg(input.Link->Packets)
                                     .arg(input.Link->ChecksumErrors)
                                     .arg(input.Link->Resyncs)
                               : QString());
    const bool dropped = input.TraceDropped.value_or(0) > 0;
    SetText(lbDropped, dropped ? QStringLiteral("%1 older frames not kept; record to a file to "
                                                "keep everything")
                                     .arg(GroupedThousands(*input.TraceDropped))
                               : QString());
    lbDropped->setVisible(dropped);
}
