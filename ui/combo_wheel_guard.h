#pragma once

#include <QObject>

class QWidget;

// Keeps the mouse wheel from changing a combo box that has no keyboard focus: a wheel
// notch over the Mode box of an open channel would otherwise switch its identifier mode
// while the user only scrolls past it. The guarded boxes take focus by click or Tab only
// (not by the wheel); once focused, the wheel steps through their items as usual.
class TComboWheelGuard : public QObject {
public:
    // Guards every combo box under `root` now; the guard is a child of `root`.
    static TComboWheelGuard* Install(QWidget& root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
