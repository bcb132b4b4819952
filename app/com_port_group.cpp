#include "app/com_port_group.h"

#include "adapters/com_port_list.h"
#include "adapters/port_change_notifier.h"

#include <QComboBox>
#include <QGroupBox>

TComPortGroup::TComPortGroup(QGroupBox& group, QComboBox& combo)
    : Group(group), Combo(combo), Ports(std::make_unique<TComPortListManager>()),
      DeviceChanges([this](std::vector<bool>&) { DeviceChanged(); }),
      Notifier(std::make_unique<TPortChangeNotifier>([this] { DeviceChanges.Post(0, true); })) {
    // The text typed is the text used: the editable box's own completer would complete
    // inline and without regard to case ("com161" becoming "COM161", "COM" becoming
    // "COM1"), so the box has none; the list of ports is one click away.
    Combo.setCompleter(nullptr);
    Combo.setInsertPolicy(QComboBox::NoInsert);
}

TComPortGroup::~TComPortGroup() {
    Notifier.reset();
}

void TComPortGroup::SetVisible(bool visible) {
    Group.setVisible(visible);
}

void TComPortGroup::SetEnabled(bool enabled) {
    Combo.setEnabled(enabled);
}

void TComPortGroup::Refresh() {
    Ports->UpdateList();
    Combo.clear();
    Combo.clearEditText();
    for (const std::string& name : Ports->Ports.Names()) {
        Combo.addItem(QString::fromStdString(name));
        Combo.setItemData(Combo.count() - 1, QString::fromStdString(Ports->DescriptionOf(name)),
                          Qt::ToolTipRole);
    }
    Combo.setCurrentIndex(-1);
    Combo.clearEditText();
}

void TComPortGroup::DeviceChanged() {
    RefreshKeepingText();
}

void TComPortGroup::RefreshKeepingText() {
    const QString text = Combo.currentText();
    Refresh();
    Combo.setEditText(text);
}

void TComPortGroup::ShowPort(const std::string& portName) {
    if (!portName.empty()) {
        Combo.setEditText(QString::fromStdString(portName));
    } else if (Combo.count() > 0) {
        Combo.setCurrentIndex(0);
    }
}

platform::TPortNameInput TComPortGroup::CheckedName() const {
    return platform::CheckPortName(Combo.currentText().toStdString());
}
