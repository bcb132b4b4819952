#pragma once

#include <QObject>

#include <array>
#include <cstdint>

class QLineEdit;
class QString;

// Makes the transmit dialog's eight data byte boxes take input as one field of hex digits:
// typing flows from box to box, Backspace goes back, a paste fills the boxes.
//
// - A typed hexadecimal digit goes in upper case into the box under the cursor: into a
//   selection or a box with room as usual, otherwise over the digit after the cursor, so a
//   click anywhere in a full box and typing work. Once the box holds two digits with the
//   cursor after them, the cursor moves to the start of the next enabled box. Every other
//   typed character is discarded.
// - Backspace at the start of a box removes the last digit of the box before; Left at the
//   start and Right at the end move to the neighbouring box.
// - A paste (Ctrl+V, Shift+Insert, the context menu, a drop) of bytes such as "11 22 33" or
//   "112233" (frame_text::ReadDataBytes) writes them into the boxes from this one on, two
//   digits each; text that is not bytes, or more bytes than boxes from here to the last, is
//   refused with a note at the box and changes nothing. A single digit is typed.
//
// The boxes keep their own length limit of two characters; what they hold is checked where
// it is used, as before.
class TDataByteEdits : public QObject {
    Q_OBJECT

public:
    static constexpr int Count = 8;

    TDataByteEdits(const std::array<QLineEdit*, Count>& boxes, QObject* parent);

    // One byte as a box shows it: two upper-case digits.
    static QString ByteText(uint8_t value);

    // What a paste into box `index` does; false: refused, nothing changed.
    bool Paste(int index, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(QObject* watched) const;
    // The box after `index` when it takes input, else -1.
    int NextBox(int index) const;
    void TypeDigit(int index, QChar digit);
    void MoveTo(int index, int cursor);
    void Refuse(int index, const QString& why);
    void ShowContextMenu(int index, const QPoint& globalPos);

    std::array<QLineEdit*, Count> Boxes;
};
