#pragma once

#include "core/can_frame.h"
#include "signals/signal_databases.h"

#include <QDialog>

#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

// Builds a frame's data bytes from signal values: the user picks a message of the loaded DBC
// files (those of the channel's identifier format) and types the physical value of each of
// its signals; OK encodes them (dbc::EncodeFrame). The values start from the frame given,
// when it is a frame of the message, else at raw 0.
class TfmSignalValues : public QDialog {
    Q_OBJECT

public:
    TfmSignalValues(std::shared_ptr<const TSignalDatabases> databases, bool isStandard,
                    const TCanFrame& current, QWidget* parent = nullptr);
    ~TfmSignalValues() override;

    // The frame of the values shown; false (and a box naming the signal) when a value is not
    // a number.
    bool BuildFrame(TCanFrame& frame);
    const dbc::TMessage* CurrentMessage() const;
    // Sets the value box of the signal called `name`; false when the message has none.
    bool SetValue(const QString& name, const QString& text);
    // The frame OK built.
    const TCanFrame& Result() const { return Built; }

    QComboBox* cbMessage = nullptr;
    QTableWidget* sgSignals = nullptr;
    QLabel* lbNoMessage = nullptr;
    QPushButton* btOk = nullptr;
    QPushButton* btCancel = nullptr;

private:
    void ShowMessage(int index, const TCanFrame* from);

    std::shared_ptr<const TSignalDatabases> Databases;
    std::vector<const dbc::TMessage*> Messages;
    TCanFrame Built;
};

// Runs the dialog through the modal-box seam. On OK, `frame` gets the message's identifier,
// format and length and the encoded data (a data frame); true then.
bool FillFrameFromSignals(QWidget* parent, std::shared_ptr<const TSignalDatabases> databases,
                          bool isStandard, TCanFrame& frame);
