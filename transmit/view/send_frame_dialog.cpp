#include "transmit/view/send_frame_dialog.h"

#include "core/can_frame.h"
#include "core/frame_text.h"
#include "transmit/can_send_list.h"
#include "transmit/view/data_byte_edits.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

int32_t LastDlc = 8;

namespace {

// Pixel geometry of the data byte boxes inside pData.
constexpr int DataEditLeft = 2;
constexpr int DataEditPitch = 32;
constexpr int DataEditWidth = 28;
constexpr int DataEditTop = 2;
constexpr int DataEditHeight = 24;

// The text as a non-negative decimal integer that fits in 32 signed bits; -1 otherwise
// (also when empty).
int32_t ReadDecimal(const QString& text) {
    if (text.isEmpty())
        return -1;
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c.unicode() - u'0');
        if (value > INT32_MAX)
            return -1;
    }
    return static_cast<int32_t>(value);
}

// The text as a hexadecimal number of at most 32 bits, either case; -1 otherwise (also
// when empty).
int64_t ReadHex(const QString& text) {
    if (text.isEmpty())
        return -1;
    int64_t value = 0;
    for (QChar c : text) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - u'A' + 10;
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else
            return -1;
        value = value * 16 + digit;
        if (value > 0xFFFFFFFFLL)
            return -1;
    }
    return value;
}

QString IdText(uint32_t id, bool isStandard) {
    char buffer[frame_text::MaxIdChars];
    const char* end = frame_text::WriteId(buffer, id, isStandard);
    return QString::fromLatin1(buffer, end - buffer);
}

enum class KeyFilter { Decimal, Hex, None };

bool IsKept(KeyFilter filter, QChar c) {
    if (c >= u'0' && c <= u'9')
        return filter != KeyFilter::None;
    if (c >= u'A' && c <= u'F')
        return filter == KeyFilter::Hex;
    return false;
}

} // namespace

TfmSendFrame::TfmSendFrame(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmSendFrame"));

    auto* captionLabel = new QLabel(QStringLiteral("Mnemonic caption:"), this);
    auto* notMandatory = new QLabel(QStringLiteral("(not mandatory)"), this);
    QFont small = notMandatory->font();
    small.setPointSizeF(small.pointSizeF() * 0.8);
    notMandatory->setFont(small);
    edCaption = new QLineEdit(this);
    edCaption->setObjectName(QStringLiteral("edCaption"));
    // A caption is one line of the transmit-list file: text pasted with line breaks or
    // other control characters is made one line as it arrives.
    connect(edCaption, &QLineEdit::textChanged, this, [this] { KeepCaptionOneLine(); });

    auto* sendTypeLabel = new QLabel(QStringLiteral("Sending type"), this);
    cbSendType = new QComboBox(this);
    cbSendType->setObjectName(QStringLiteral("cbSendType"));
    cbSendType->addItems(
        {QStringLiteral("Single"), QStringLiteral("Periodic"), QStringLiteral("On request")});
    cbSendType->setCurrentIndex(0);

    pPeriod = new QWidget(this);
    pPeriod->setObjectName(QStringLiteral("pPeriod"));
    QSizePolicy keepPlace = pPeriod->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    pPeriod->setSizePolicy(keepPlace);
    auto* periodLayout = new QHBoxLayout(pPeriod);
    periodLayout->setContentsMargins(0, 0, 0, 0);
    periodLayout->addWidget(new QLabel(QStringLiteral("Period (msec)"), pPeriod));
    edPeriod = new QLineEdit(QStringLiteral("1000"), pPeriod);
    edPeriod->setObjectName(QStringLiteral("edPeriod"));
    edPeriod->setFixedWidth(80);
    periodLayout->addWidget(edPeriod);
    periodLayout->addStretch();

    auto* frameGroup = new QGroupBox(QStringLiteral("Frame"), this);
    auto* idLabel = new QLabel(QStringLiteral("ID (hex)"), frameGroup);
    edId = new QLineEdit(frameGroup);
    edId->setObjectName(QStringLiteral("edId"));
    edId->setFixedWidth(90);
    // Like a length limit of the platform's edit box: typing never makes the text longer
    // than the limit, but a longer text put in by FillFields is shown in full.
    connect(edId, &QLineEdit::textChanged, this, [this](const QString& text) {
        const int digits = IsStandardFrame ? 3 : 8;
        edId->setMaxLength(std::max<int>(digits, static_cast<int>(text.size())));
    });
    cbRequest = new QCheckBox(QStringLiteral("Request"), frameGroup);
    cbRequest->setObjectName(QStringLiteral("cbRequest"));
    auto* lengthLabel = new QLabel(QStringLiteral("DLC"), frameGroup);
    cbLength = new QComboBox(frameGroup);
    cbLength->setObjectName(QStringLiteral("cbLength"));
    for (int i = 0; i <= 8; ++i)
        cbLength->addItem(QString::number(i));
    cbLength->setCurrentIndex(8);
    auto* dataLabel = new QLabel(QStringLiteral("Data"), frameGroup);
    pData = new QWidget(frameGroup);
    pData->setObjectName(QStringLiteral("pData"));
    pData->setFixedSize(DataEditLeft + DataEditPitch * 8, DataEditTop * 2 + DataEditHeight);
    btFromSignals = new QPushButton(QStringLiteral("From signals..."), frameGroup);
    btFromSignals->setObjectName(QStringLiteral("btFromSignals"));
    btFromSignals->setAutoDefault(false);
    btFromSignals->setVisible(false);

    auto* frameLayout = new QGridLayout(frameGroup);
    frameLayout->addWidget(idLabel, 0, 0);
    frameLayout->addWidget(edId, 0, 1, Qt::AlignLeft);
    frameLayout->addWidget(cbRequest, 0, 2);
    frameLayout->addWidget(lengthLabel, 1, 0);
    frameLayout->addWidget(cbLength, 1, 1, Qt::AlignLeft);
    frameLayout->addWidget(dataLabel, 2, 0);
    frameLayout->addWidget(pData, 2, 1, 1, 2);
    frameLayout->addWidget(btFromSignals, 3, 1, 1, 2, Qt::AlignLeft);

    btSave = new QPushButton(QStringLiteral("Add"), this);
    btSave->setObjectName(QStringLiteral("btSave"));
    btSave->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);

    auto* top = new QGridLayout;
    top->addWidget(captionLabel, 0, 0);
    top->addWidget(edCaption, 0, 1);
    top->addWidget(notMandatory, 1, 0, Qt::AlignTop);
    top->addWidget(sendTypeLabel, 2, 0);
    top->addWidget(cbSendType, 2, 1, Qt::AlignLeft);
    top->addWidget(pPeriod, 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btSave);
    buttons->addWidget(btCancel);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top);
    outer->addWidget(frameGroup);
    outer->addLayout(buttons);
    outer->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border

    CreateDataEdits();

    edPeriod->installEventFilter(this);
    edId->installEventFilter(this);
    cbLength->installEventFilter(this);

    connect(cbSendType, &QComboBox::currentIndexChanged, this, [this] { UpdateFieldStates(); });
    connect(cbLength, &QComboBox::currentIndexChanged, this, [this] { UpdateFieldStates(); });
    connect(btSave, &QPushButton::clicked, this, [this] { SaveItem(); });
    connect(btFromSignals, &QPushButton::clicked, this, [this] { FillFromSignals(); });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmSendFrame::~TfmSendFrame() = default;

std::unique_ptr<TCanSendItem> TfmSendFrame::TakeNewItem() {
    if (Item == NewItem.get())
        Item = nullptr;
    return std::move(NewItem);
}

void TfmSendFrame::CreateDataEdits() {
    for (int i = 0; i < 8; ++i) {
        auto* edit = new QLineEdit(pData);
        edit->setObjectName(QStringLiteral("edData%1").arg(i));
        edit->setGeometry(DataEditLeft + DataEditPitch * i, DataEditTop, DataEditWidth,
                          DataEditHeight);
        edit->setMaxLength(2);
        edit->setAlignment(Qt::AlignCenter);
        DataEdits[i] = edit;
    }
    // Typed and pasted bytes flow from box to box; the key rule of the identifier box holds.
    ByteInput = new TDataByteEdits(DataEdits, this);
}

void TfmSendFrame::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfmSendFrame::FormShow() {
    if (DialogMode == 0) {
        setWindowTitle(QStringLiteral("Add new transmit item"));
        btSave->setText(QStringLiteral("Add"));
    } else {
        setWindowTitle(QStringLiteral("Edit transmit item"));
        btSave->setText(QStringLiteral("Save"));
    }
    FillFields();
    UpdateFieldStates();
    btFromSignals->setVisible(static_cast<bool>(SignalFill));
}

void TfmSendFrame::FillFields() {
    const int digits = IsStandardFrame ? 3 : 8;
    edId->setMaxLength(digits);
    if (DialogMode == 1 && Item) {
        cbSendType->setCurrentIndex(Item->SendType);
        edPeriod->setText(QString::number(Item->Period));
        const QString id = IdText(Item->Frame.Id, IsStandardFrame); // a longer value in full
        edId->setMaxLength(std::max<int>(digits, static_cast<int>(id.size())));
        edId->setText(id);
        cbRequest->setChecked(Item->Frame.IsRequest);
        cbLength->setCurrentIndex(Item->Frame.Dlc);
        for (int i = 0; i < 8; ++i)
            DataEdits[i]->setText(TDataByteEdits::ByteText(Item->Frame.Data[i]));
        edCaption->setText(QString::fromStdString(Item->Caption));
    } else {
        cbSendType->setCurrentIndex(0);
        edPeriod->setText(QStringLiteral("1000"));
        edId->setText(IdText(0, IsStandardFrame));
        cbRequest->setChecked(false);
        cbLength->setCurrentIndex(LastDlc);
        for (QLineEdit* edit : DataEdits)
            edit->setText(TDataByteEdits::ByteText(0));
        edCaption->clear();
    }
}

void TfmSendFrame::UpdateFieldStates() {
    pPeriod->setVisible(cbSendType->currentIndex() == 1);
    const int dlc = cbLength->currentIndex();
    for (int i = 0; i < 8; ++i)
        DataEdits[i]->setEnabled(i < dlc);
}

bool TfmSendFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Only typed characters are filtered; cursor keys, Delete, Enter, Escape, Tab and the
    // control shortcuts work as usual, and backspace is always kept.
    if (text.isEmpty() || key->key() == Qt::Key_Backspace || text.front() < u' ' ||
        text.front() == QChar(0x7F))
        return QDialog::eventFilter(watched, event);

    KeyFilter filter = KeyFilter::Hex;
    if (watched == edPeriod)
        filter = KeyFilter::Decimal;
    else if (watched == cbLength)
        filter = KeyFilter::None; // the length is chosen from the list only
    else if (watched != edId)
        return QDialog::eventFilter(watched, event);

    QString kept = filter == KeyFilter::Hex ? text.toUpper() : text;
    for (QChar c : kept)
        if (!IsKept(filter, c))
            return true; // discarded
    if (kept != text) {
        // Hand the upper-case character to the box in place of the typed one.
        QKeyEvent upper(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ShiftModifier, kept,
                        key->isAutoRepeat(), static_cast<quint16>(key->count()));
        QCoreApplication::sendEvent(watched, &upper);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfmSendFrame::SaveItem() {
    const int32_t sendType = cbSendType->currentIndex();
    int32_t period = 0;
    if (sendType == 1) {
        period = ReadDecimal(edPeriod->text());
        if (period < 1) {
            TMessageBoxes::Current().ShowInfo(this, QStringLiteral("Incorrect period"));
            return;
        }
    }

    const int64_t limit = IsStandardFrame ? MaxStandardId : MaxExtendedId;
    const int64_t id = ReadHex(edId->text());
    if (id < 0 || id > limit) {
        TMessageBoxes::Current().ShowInfo(this, QStringLiteral("Incorrect frame ID"));
        return;
    }

    const int32_t dlc = cbLength->currentIndex();

    std::array<uint8_t, 8> data{};
    for (int i = 0; i < 8; ++i) { // disabled boxes are checked as well
        const int64_t value = ReadHex(DataEdits[i]->text());
        if (value < 0 || value > 0xFF) {
            TMessageBoxes::Current().ShowInfo(this, QStringLiteral("Incorrect data"));
            return;
        }
        data[i] = static_cast<uint8_t>(value);
    }

    if (DialogMode == 0) {
        NewItem = std::make_unique<TCanSendItem>();
        Item = NewItem.get();
    }
    if (!Item)
        return; // edit mode without an entry: nothing to write

    TCanSendItem* item = Item;
    const bool standard = IsStandardFrame;
    const bool request = cbRequest->isChecked();
    const std::string caption = edCaption->text().toStdString();
    auto apply = [&] {
        item->SendType = sendType;
        if (sendType == 1)
            item->SetPeriod(period);
        item->Frame.Id = static_cast<uint32_t>(id);
        item->Frame.IsRequest = request;
        item->Frame.IsStandard = standard;
        item->Frame.Dlc = dlc;
        item->Frame.Data = data;
        item->Caption = caption;
    };
    if (DialogMode != 0 && ItemList)
        ItemList->Change(apply); // the channel may be sending this entry right now
    else
        apply();

    LastDlc = dlc;
    accept();
}

void TfmSendFrame::KeepCaptionOneLine() {
    const std::string text = edCaption->text().toStdString();
    const std::string clean = OneLineCaption(text);
    if (clean == text)
        return;
    // The cursor stays after what was pasted: its place in the cleaned text is the length
    // of the cleaned text before it.
    const QString before = edCaption->text().left(edCaption->cursorPosition());
    const auto cursor = QString::fromStdString(OneLineCaption(before.toStdString())).size();
    edCaption->setText(QString::fromStdString(clean));
    edCaption->setCursorPosition(static_cast<int>(cursor));
}

void TfmSendFrame::FillFromSignals() {
    if (!SignalFill)
        return;
    // The frame as the fields hold it, so the values start from the bytes shown.
    TCanFrame frame;
    const int64_t id = ReadHex(edId->text());
    frame.Id = id < 0 ? 0 : static_cast<uint32_t>(id);
    frame.IsStandard = IsStandardFrame;
    frame.IsRequest = cbRequest->isChecked();
    frame.Dlc = cbLength->currentIndex();
    for (int i = 0; i < 8; ++i) {
        const int64_t value = ReadHex(DataEdits[i]->text());
        frame.Data[i] = value < 0 || value > 0xFF ? 0 : static_cast<uint8_t>(value);
    }
    if (!SignalFill(this, frame))
        return;
    const QString idText = IdText(frame.Id, IsStandardFrame);
    edId->setMaxLength(std::max<int>(IsStandardFrame ? 3 : 8, static_cast<int>(idText.size())));
    edId->setText(idText);
    cbRequest->setChecked(false);
    cbLength->setCurrentIndex(std::clamp(frame.Dlc, 0, 8));
    for (int i = 0; i < 8; ++i)
        DataEdits[i]->setText(TDataByteEdits::ByteText(frame.Data[i]));
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_send_frame_dialog.cpp"
