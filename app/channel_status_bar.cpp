/*
 * Shows one channel's state, rates, load, totals, link counters and problems in the permanent area
 * of a status bar. The owner calls Update repeatedly with a snapshot. Totals and problems are
 * written on each call that has statistics, while rates and load come from the difference between
 * two snapshots at least MinIntervalMs apart. Previous and PreviousMs hold the older one, and
 * Restart drops it. The texts go through TStatusLabel, which shortens what does not fit.
 */
#include "app/channel_status_bar.h"

#include "core/count_text.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStringList>
#include <QStyle>

namespace {

// A part of the status bar. A part that yields gives way to the others when the bar is
// too narrow for all: it shows its text cut short with an ellipsis, and its tooltip shows
// the whole text before what the part is.
class TStatusLabel : public QLabel {
public:
    TStatusLabel(const QString& explanation, bool yields, QWidget* parent)
        : QLabel(parent), Explanation(explanation), Yields(yields) {
        setToolTip(Explanation);
    }

    void SetText(const QString& text) {
        // Update runs over and over with mostly equal texts; returning here spares the label a new
        // layout and repaint.
        if (text == this->text())
            return;
        setText(text);
        UpdateToolTip();
    }
    // Compares the full text with the room inside the margins, the same width paintEvent shortens
    // it to, so the tooltip and the drawing agree.
    bool IsCut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

    // A part that yields gives way down to a few characters.
    QSize minimumSizeHint() const override {
        // The label's own hint asks for room for the whole text, which would keep the bar from
        // shrinking. The minimum is capped at the width of a short sample, and a text narrower
        // than that keeps its own smaller width.
        QSize size = QLabel::minimumSizeHint();
        if (Yields)
            size.setWidth(std::min(size.width(),
                                   fontMetrics().horizontalAdvance(QStringLiteral("Link: 0…"))));
        return size;
    }

protected:
    // Replaces QLabel's drawing. Only the drawn copy is shortened; text() stays whole, which
    // SetText's comparison and IsCut rely on.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(),
                              shown, foregroundRole());
    }
    // A new width can cut the text or free it without any change of text, so the tooltip is
    // rebuilt here too.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        UpdateToolTip();
    }

private:
    void UpdateToolTip() {
        QString tip = IsCut() ? text() : QString();
        if (!tip.isEmpty() && !Explanation.isEmpty())
            tip += QStringLiteral("\n\n");
        setToolTip(tip + Explanation);
    }

    QString Explanation;
    bool Yields;
};

// The cast holds because Add creates each label as a TStatusLabel; a QLabel from elsewhere must
// not be passed.
void SetText(QLabel* label, const QString& text) {
    static_cast<TStatusLabel*>(label)->SetText(text);
}

// The count, grouped, and its words ("1 older frame", "12,345 older frames").
QString CountedGrouped(uint64_t count, const char* one, const char* many) {
    return QString::fromStdString(count_text::Counted(count, one, many));
}

// The count as it is and its words ("1 packet", "2716 packets").
QString CountedPlain(uint64_t count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(
        QLatin1String(count_text::Words(count, one, many)));
}

} // namespace

QString GroupedThousands(uint64_t value) {
    return QString::fromStdString(count_text::Grouped(value));
}

// The bar is the parent of this object and of the labels, so they all go with it.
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
                                "errors it found"),
                 true);
    lbDropped = Add(bar, "lbStatusDropped",
                    QStringLiteral("The oldest frames the Trace page let go at its size limit "
                                   "(still counted and in the table); a recording keeps them"),
                    true);
    // Without an explanation the tooltip stays empty until the text is cut, and then shows just
    // the whole text.
    lbProblems = Add(bar, "lbStatusProblems", QString(), true);
    lbProblems->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold"));
    lbProblems->hide();
    // Update reads elapsed(), which has a meaning only once the timer runs.
    Clock.start();
}

// Permanent widgets sit at the right end and are not covered by the bar's temporary messages.
QLabel* TChannelStatusBar::Add(QStatusBar& bar, const char* name, const QString& tip, bool yields) {
    auto* label = new TStatusLabel(tip, yields, &bar);
    label->setObjectName(QString::fromLatin1(name));
    bar.addPermanentWidget(label);
    return label;
}

// The next Update with an open channel then stores a new starting snapshot, so counters from
// before and after are never subtracted from each other.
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
            // Forgetting the snapshot keeps the closed time out of the first rate after reopening.
            Previous.reset();
        } else if (!Previous) {
            // One snapshot gives no rate yet; it becomes the base, and the labels keep their
            // texts.
            Previous = stats;
            PreviousMs = now;
        } else if (now - PreviousMs >= MinIntervalMs) {
            // The real time passed is used, not the nominal interval: calls at 0 ms and 1250 ms
            // give 1.25 seconds. A call that comes too early leaves Previous alone, so its frames
            // count in the next result.
            const TChannelRates rates = RatesBetween(
                *Previous, stats, static_cast<double>(now - PreviousMs) / 1000.0, input.BitRate);
            SetText(lbRates, QStringLiteral("In %1/s  Out %2/s")
                                 .arg(qRound64(rates.InPerSecond))
                                 .arg(qRound64(rates.OutPerSecond)));
            // Load is a share of the bit rate, so with none known a dash stands in its place.
            SetText(lbLoad, input.BitRate > 0
                                ? QStringLiteral("Load %1 %").arg(rates.LoadPercent, 0, 'f', 1)
                                : QStringLiteral("Load -"));
            Previous = stats;
            PreviousMs = now;
        }
        // Fills in zeros while the first interval is still running, when the branches above have
        // written nothing yet.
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
        // Several problems share one label, as in "Write failures: 3, Adapter lost"; with none it
        // is hidden and takes no room.
        SetText(lbProblems, problems.join(QStringLiteral(", ")));
        lbProblems->setVisible(!problems.isEmpty());
    } else {
        SetText(lbRates, QString());
        SetText(lbLoad, QString());
        SetText(lbTotals, QString());
        lbProblems->hide();
    }
    SetText(lbLink, input.Link ? QStringLiteral("Link: %1, %2, %3")
                                     .arg(CountedPlain(input.Link->Packets, "packet", "packets"))
                                     .arg(CountedPlain(input.Link->ChecksumErrors, "checksum error",
                                                       "checksum errors"))
                                     .arg(CountedPlain(input.Link->Resyncs, "resync", "resyncs"))
                               : QString());
    // No value and a count of 0 both hide the part. The count is dereferenced below only when this
    // is true, so it is known to be there.
    const bool dropped = input.TraceDropped.value_or(0) > 0;
    SetText(lbDropped,
            dropped ? QStringLiteral("%1 not kept; record to a file to keep everything")
                          .arg(CountedGrouped(*input.TraceDropped, "older frame", "older frames"))
                    : QString());
    lbDropped->setVisible(dropped);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_channel_status_bar.cpp"
