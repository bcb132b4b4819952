#pragma once

#include "triggers/trigger_session.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// How "Record to file..." records, as the user sets it in "Record options...": every frame
// (the default), only around the frames where a trigger fires (start and stop conditions,
// time kept before and after, re-arming, each event in its own numbered file or appended
// with a marker), or every frame with a marker where the trigger fires.
struct TRecordOptions {
    enum class EMode { Everything, Triggered, Marking };
    EMode Mode = EMode::Everything;
    TTriggerOptions Trigger;
    bool NumberedFiles = false;

    // "Trigger: id 3E8, 5 s before, 2 s after, re-armed": what the Trace page shows of them.
    QString Summary() const;
};

// The dialog of the recording options. OK checks the conditions against the DBC files
// loaded and refuses one it cannot read, saying where ("Trigger: column 5: ...").
class TRecordOptionsDialog : public QDialog {
    Q_OBJECT

public:
    TRecordOptionsDialog(const TRecordOptions& options,
                         std::shared_ptr<const TSignalDatabases> databases, QWidget* parent);

    // The options as the widgets hold them.
    TRecordOptions Options() const;

    void accept() override;

    QComboBox* cbMode = nullptr;
    QLineEdit* edStart = nullptr;
    QLineEdit* edStop = nullptr;
    QDoubleSpinBox* sbStopSeconds = nullptr;
    QSpinBox* sbStopFrames = nullptr;
    QDoubleSpinBox* sbPreSeconds = nullptr;
    QDoubleSpinBox* sbPostSeconds = nullptr;
    QCheckBox* cbRearm = nullptr;
    QCheckBox* cbNumbered = nullptr;
    QLabel* lbRing = nullptr;    // the pre-trigger ring's size
    QLabel* lbProblem = nullptr; // why OK was refused

private:
    void UpdateWidgets();

    std::shared_ptr<const TSignalDatabases> Databases;
};
