#include "transmit/view/data_byte_edits.h"

#include "core/frame_text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QToolTip>

#include <memory>
#include <vector>

namespace {

constexpr int Digits = 2; // per box

bool IsHexDigit(QChar c) {
    return c.unicode() < 0x80 && frame_text::HexDigitValue(static_cast<char>(c.unicode())) >= 0;
}

// The standard context menu's Paste: named "edit-paste" by newer Qt versions, otherwise
// known by its text, translated in the line edit's own context.
bool IsPasteAction(const QAction& action) {
    return action.objectName() == QLatin1String("edit-paste") ||
           action.text().startsWith(QLineEdit::tr("&Paste"));
}

} // namespace

QString TDataByteEdits::ByteText(uint8_t value) {
    char buffer[2];
    frame_text::WriteHexByte(buffer, value);
    return QString::fromLatin1(buffer, 2);
}

TDataByteEdits::TDataByteEdits(const std::array<QLineEdit*, Count>& boxes, QObject* parent)
    : QObject(parent), Boxes(boxes) {
    for (QLineEdit* box : Boxes)
        box->installEventFilter(this);
}

int TDataByteEdits::IndexOf(QObject* watched) const {
    for (int i = 0; i < Count; ++i) {
        if (Boxes[i] == watched)
            return i;
    }
    return -1;
}

int TDataByteEdits::NextBox(int index) const {
    const int next = index + 1;
    return next < Count && Boxes[next]->isEnabled() ? next : -1;
}

void TDataByteEdits::MoveTo(int index, int cursor) {
    QLineEdit* box = Boxes[index];
    box->setFocus(Qt::OtherFocusReason);
    box->deselect();
    box->setCursorPosition(cursor);
}

void TDataByteEdits::TypeDigit(int index, QChar digit) {
    QLineEdit* box = Boxes[index];
    const QString typed(digit.toUpper());
    if (!box->hasSelectedText() && box->text().size() >= Digits) {
        const int cursor = box->cursorPosition();
        if (cursor >= Digits) {
            // Full with the cursor at its end: the digit starts the next box.
            if (const int next = NextBox(index); next >= 0) {
                MoveTo(next, 0);
                TypeDigit(next, digit);
            }
            return;
        }
        box->setSelection(cursor, 1); // over the digit after the cursor
    }
    box->insert(typed);
    if (box->cursorPosition() >= Digits) {
        if (const int next = NextBox(index); next >= 0)
            MoveTo(next, 0);
    }
}

bool TDataByteEdits::Paste(int index, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.size() == 1 && IsHexDigit(trimmed.front())) {
        TypeDigit(index, trimmed.front());
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!frame_text::ReadDataBytes(trimmed.toStdString(), bytes) || bytes.empty()) {
        Refuse(index, QStringLiteral("Data bytes are hexadecimal pairs such as 11 22 33"));
        return false;
    }
    const int room = Count - index;
    if (static_cast<int>(bytes.size()) > room) {
        Refuse(index, QStringLiteral("%1 bytes do not fit in the %2 from here on")
                          .arg(bytes.size())
                          .arg(room == 1 ? QStringLiteral("1 box")
                                         : QStringLiteral("%1 boxes").arg(room)));
        return false;
    }
    const int last = index + static_cast<int>(bytes.size()) - 1;
    for (int i = index; i <= last; ++i)
        Boxes[i]->setText(ByteText(bytes[static_cast<std::size_t>(i - index)]));
    if (const int next = NextBox(last); next >= 0)
        MoveTo(next, 0);
    else if (Boxes[last]->isEnabled())
        MoveTo(last, Digits);
    return true;
}

void TDataByteEdits::Refuse(int index, const QString& why) {
    QApplication::beep();
    QLineEdit* box = Boxes[index];
    QToolTip::showText(box->mapToGlobal(QPoint(0, box->height())), why, box);
}

void TDataByteEdits::ShowContextMenu(int index, const QPoint& globalPos) {
    const std::unique_ptr<QMenu> menu(Boxes[index]->createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (!IsPasteAction(*action))
            continue;
        action->disconnect();
        connect(action, &QAction::triggered, this,
                [this, index] { Paste(index, QGuiApplication::clipboard()->text()); });
    }
    menu->exec(globalPos);
}

bool TDataByteEdits::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0)
        return QObject::eventFilter(watched, event);
    QLineEdit* box = Boxes[index];
    switch (event->type()) {
    case QEvent::ContextMenu:
        ShowContextMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData()->hasText())
            return false;
        Paste(index, drop->mimeData()->text());
        drop->acceptProposedAction();
        return true;
    }
    case QEvent::KeyPress:
        break;
    default:
        return QObject::eventFilter(watched, event);
    }

    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
        Paste(index, QGuiApplication::clipboard()->text());
        return true;
    }
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool atStart = !box->hasSelectedText() && box->cursorPosition() == 0;
    const bool atEnd = !box->hasSelectedText() && box->cursorPosition() == box->text().size();
    switch (key->key()) {
    case Qt::Key_Backspace:
        if (atStart && index > 0) {
            MoveTo(index - 1, static_cast<int>(Boxes[index - 1]->text().size()));
            Boxes[index - 1]->backspace();
            return true;
        }
        return false; // within the box, as usual
    case Qt::Key_Left:
        if (plain && atStart && index > 0) {
            MoveTo(index - 1, static_cast<int>(Boxes[index - 1]->text().size()));
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (plain && atEnd && NextBox(index) >= 0) {
            MoveTo(index + 1, 0);
            return true;
        }
        return false;
    default:
        break;
    }
    // Only typed characters are filtered; cursor keys, Delete, Enter, Escape, Tab and the
    // control shortcuts work as usual.
    const QString text = key->text();
    if (text.isEmpty() || text.front() < u' ' || text.front() == QChar(0x7F))
        return false;
    for (const QChar c : text) {
        if (IsHexDigit(c))
            TypeDigit(index, c);
    }
    return true; // typed here, or discarded
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_data_byte_edits.cpp"
