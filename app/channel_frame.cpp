/*
 * Connects the generated form of one channel to the state the window sets on it. The channel index
 * is stored in the frame and copied to its controls as a property, which TagOf reads back from any
 * object. Captions are computed when a setter runs, so the index goes in before SetSingleChannel,
 * and SetOpen follows both.
 */
#include "app/channel_frame.h"

#include "ui_channel_frame.h"

int TagOf(const QObject* control) {
    if (!control) {
        return -1;
    }
    const QVariant tag = control->property("Tag");
    // A missing property gives an invalid QVariant, whose toInt sets ok to false, so it is not
    // mistaken for channel 0.
    bool ok = false;
    const int value = tag.toInt(&ok);
    return ok ? value : -1;
}

TfrChannelMan::TfrChannelMan(QWidget* parent)
    : QWidget(parent), Form(std::make_unique<Ui::TfrChannelMan>()) {
    Form->setupUi(this);
    gbCanSettings = Form->gbCanSettings;
    Label2 = Form->Label2;
    Label3 = Form->Label3;
    cbCanMode = Form->cbCanMode;
    cbCanRate = Form->cbCanRate;
    btPort = Form->btPort;
    gbMain = Form->gbMain;
    cbCanMode->setCurrentIndex(0);
    SetChannelIndex(0);
}

TfrChannelMan::~TfrChannelMan() = default;

void TfrChannelMan::SetChannelIndex(int n) {
    ChannelTag = n;
    setProperty("Tag", n);
    cbCanMode->setProperty("Tag", n);
    cbCanRate->setProperty("Tag", n);
    btPort->setProperty("Tag", n);
}

void TfrChannelMan::SetGroupCaption(const QString& text) {
    gbMain->setTitle(text);
}

void TfrChannelMan::SetSingleChannel(bool v) {
    IsSingleChannel = v;
    if (v) {
        SetGroupCaption(QString());
    } else {
        // The index counts from 0 and the caption from 1: index 0 gives "Channel #1".
        SetGroupCaption(QStringLiteral("Channel #%1").arg(ChannelTag + 1));
    }
}

void TfrChannelMan::SetOpen(bool v) {
    IsOpened = v;
    if (IsSingleChannel) {
        btPort->setText(v ? QStringLiteral("CLOSE") : QStringLiteral("OPEN"));
    } else {
        btPort->setText(v ? QStringLiteral("Close channel") : QStringLiteral("Open channel"));
    }
    cbCanRate->setEnabled(!v);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_channel_frame.cpp"
