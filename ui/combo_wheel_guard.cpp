#include "ui/combo_wheel_guard.h"

#include <QComboBox>
#include <QEvent>
#include <QWidget>

TComboWheelGuard* TComboWheelGuard::Install(QWidget& root) {
    auto* guard = new TComboWheelGuard(&root);
    for (QComboBox* combo : root.findChildren<QComboBox*>()) {
        // Qt's default for a combo box, Qt::WheelFocus, would hand it the focus on the
        // first wheel event, before any filter sees it.
        combo->setFocusPolicy(Qt::StrongFocus);
        combo->installEventFilter(guard);
    }
    return guard;
}

bool TComboWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* combo = qobject_cast<QComboBox*>(watched);
        if (combo && !combo->hasFocus())
            return true; // dropped: the box stays as it is
    }
    return QObject::eventFilter(watched, event);
}
