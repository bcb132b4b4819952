#pragma once

#include "transmit/can_send_list.h"
#include "transmit/transmit_channel.h"
#include "ui/message_boxes.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <vector>

// Records the boxes the code under test shows and answers them; installed while it lives.
class TTestBoxes : public TMessageBoxes {
public:
    TTestBoxes() : Previous(Install(this)) {}
    ~TTestBoxes() override { Install(Previous); }

    QStringList Errors;
    QStringList Infos;
    QStringList Questions;
    bool Answer = false; // the answer to every Yes/No question
    // Runs while a modal dialog is "shown"; it works the dialog's controls. The dialog's
    // result is what it was left with (rejected unless something accepted it).
    std::function<void(QDialog&)> OnDialog;
    int DialogCount = 0;

    void ShowError(QWidget*, const QString& text) override { Errors << text; }
    void ShowInfo(QWidget*, const QString& text) override { Infos << text; }
    bool AskYesNo(QWidget*, const QString& text) override {
        Questions << text;
        return Answer;
    }
    int ExecDialog(QDialog& dialog) override {
        ++DialogCount;
        dialog.setResult(QDialog::Rejected);
        dialog.show();
        if (OnDialog)
            OnDialog(dialog);
        dialog.hide();
        return dialog.result();
    }

private:
    TMessageBoxes* Previous;
};

// The channel as the grid sees it.
class TTestChannel : public ITransmitChannel {
public:
    TCanSendList* List = nullptr;
    TCanSettings Settings;
    bool Open = false;
    std::function<bool()> OpenQuery; // overrides Open when set

    TCanSendList* ChannelSendList() override { return List; }
    const TCanSettings* ChannelSettings() const override { return &Settings; }
    bool ChannelOpen() const override { return OpenQuery ? OpenQuery() : Open; }
    bool ChannelSendNow(TCanFrame& frame) override {
        SentNow.push_back(frame);
        return ChannelOpen();
    }
    std::vector<TCanFrame> SentNow;
};

#include <QtGlobal>

// The offscreen platform warns about what it cannot do (size hints, raising, grabbing).
inline void DropOffscreenSizeHintWarnings() {
    static QtMessageHandler previous = nullptr;
    previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.startsWith(QLatin1String("This plugin does not support")))
                return;
            if (previous)
                previous(type, context, message);
        });
}
