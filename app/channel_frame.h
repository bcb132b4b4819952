#pragma once

#include <QWidget>

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace Ui {
class TfrChannelMan;
}

// The channel index that a control of a channel frame carries in its "Tag" property;
// -1 for an object without one.
int TagOf(const QObject* control);

// One channel's controls: its bit rate, its identifier mode and the open/close button.
// The frame and its rate combo, mode combo and button carry the channel index as their
// "Tag", from which the window's shared handlers learn the channel.
class TfrChannelMan : public QWidget {
    Q_OBJECT

public:
    explicit TfrChannelMan(QWidget* parent = nullptr);
    ~TfrChannelMan() override;

    void SetChannelIndex(int n);
    void SetGroupCaption(const QString& text);
    // Single-channel look: no group caption and "OPEN"/"CLOSE"; otherwise the caption
    // "Channel #n" and "Open channel"/"Close channel".
    void SetSingleChannel(bool v);
    // The button's caption follows the open state; the rate can be changed only while closed.
    void SetOpen(bool v);

    int Tag() const { return ChannelTag; }
    bool SingleChannel() const { return IsSingleChannel; }
    bool Opened() const { return IsOpened; }

    // The frame's controls, from the layout.
    QGroupBox* gbCanSettings;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* cbCanMode;
    QComboBox* cbCanRate;
    QPushButton* btPort;
    QGroupBox* gbMain;

private:
    std::unique_ptr<Ui::TfrChannelMan> Form;
    int ChannelTag = 0;
    bool IsSingleChannel = false;
    bool IsOpened = false;
};
