#pragma once

#include "transmit/can_send_item.h"
#include "transmit/view/signal_fill.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TCanSendList;
class TDataByteEdits;

// The data length chosen at the last successful Save of this run; the next Add offers it.
extern int32_t LastDlc;

// The modal dialog that creates a transmit entry (DialogMode 0) or edits one in place
// (DialogMode 1). Only a Save whose fields are all valid writes anything and ends the
// dialog with the OK result.
class TfmSendFrame : public QDialog {
    Q_OBJECT

public:
    explicit TfmSendFrame(QWidget* parent = nullptr);
    ~TfmSendFrame() override;

    int32_t DialogMode = 0;       // 0 = add a new entry, 1 = edit Item
    bool IsStandardFrame = false; // the shown channel uses 11-bit identifiers
    // Edit mode: the entry to edit, set by the caller. Add mode: the new entry after a
    // successful Save (owned by the dialog until TakeNewItem).
    TCanSendItem* Item = nullptr;
    // Edit mode: the list that holds Item. The copy into Item then runs under the list's
    // lock, so a sending thread never sees the entry half-changed.
    TCanSendList* ItemList = nullptr;

    // Set by the caller: fills the identifier, length and data from signal values ("From
    // signals..."); the button shows only when it is set.
    TSignalFill SignalFill;

    // Add mode, after the OK result: hands the new entry to the caller.
    std::unique_ptr<TCanSendItem> TakeNewItem();

    // The controls, for the tests and for the grid.
    QLineEdit* edCaption = nullptr;
    QComboBox* cbSendType = nullptr;
    QWidget* pPeriod = nullptr;
    QLineEdit* edPeriod = nullptr;
    QLineEdit* edId = nullptr;
    QCheckBox* cbRequest = nullptr;
    QComboBox* cbLength = nullptr;
    QWidget* pData = nullptr;
    std::array<QLineEdit*, 8> DataEdits{};
    QPushButton* btFromSignals = nullptr;
    QPushButton* btSave = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateDataEdits();
    void FormShow();
    void FillFields();
    void UpdateFieldStates();
    void SaveItem();
    void FillFromSignals();
    void KeepCaptionOneLine(); // takes line breaks and control characters out of the caption

    std::unique_ptr<TCanSendItem> NewItem;
    TDataByteEdits* ByteInput = nullptr; // the typing and pasting of DataEdits
};
