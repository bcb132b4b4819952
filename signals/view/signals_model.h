#pragma once

#include "signals/signal_monitor.h"

#include <QAbstractTableModel>

#include <vector>

// The Signals page's table: one row per signal of every message seen, rows in the order of
// the messages' identifiers (11-bit before 29-bit) and of the signals in the message. The
// first column's check box chooses the signals to plot.
//
// The model never looks at frames: Refresh, called by the page's timer, takes the messages
// seen since the last call and copies the states of the rows on screen only, announcing
// dataChanged for those whose text changed. Rows off screen are copied when they come on
// screen (Refresh with the new range).
class TSignalsModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum EColumn { Message, Signal, Value, Text, Minimum, Maximum, LastChange, ColumnCount };

    explicit TSignalsModel(TSignalMonitor& monitor, QObject* parent = nullptr);

    // Starts over: after the monitor got other files or was cleared.
    void Reload();
    // Takes new messages and updates the rows firstRow..lastRow (the ones on screen).
    void Refresh(int firstRow, int lastRow);

    uint32_t StateAt(int row) const { return Rows[static_cast<std::size_t>(row)]; }
    // The row of a state, or -1 while its message has not been seen.
    int RowOf(uint32_t state) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // "2312.5 rpm": a physical value with the signal's unit.
    static QString ValueText(double value, const dbc::TSignal& signal);
    // The Value column's text: exact from the raw value where it is the physical one.
    static QString CurrentValueText(const TSignalState& state, const dbc::TSignal& signal);

signals:
    // A signal was ticked or unticked for the plot.
    void PlottedChanged();

private:
    void InsertMessages(const std::vector<uint32_t>& messages);

    TSignalMonitor& Monitor;
    std::vector<uint32_t> Rows;      // state per row
    std::vector<TSignalState> Shown; // per row, as last copied
    std::vector<uint8_t> Plotted;    // per row
    std::size_t SeenTaken = 0;       // messages seen taken so far
    uint64_t LastResets = 0;
    std::vector<uint32_t> Scratch;
    std::vector<TSignalState> Copied;
};
