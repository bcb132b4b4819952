/*
 * Turns the version and link settings compiled in as macros into what the About dialog shows. The
 * constructor builds the widgets and ends with FormCreate, which writes the version text into
 * labels that must exist by then. The link is a plain label: eventFilter watches its mouse events
 * and passes a left click on to lbSiteLinkClick, which works out the address again at that moment.
 * The address goes through ResolveSiteLink, so the result depends on which files exist when it is
 * asked for.
 */
#include "app/about_box.h"

#include "platform/program_dir.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>

// Build settings (see app/about_box.cmake); the defaults keep a build without them whole.
#ifndef PELMORA_VERSION
#define PELMORA_VERSION ""
#endif
#ifndef PELMORA_ABOUT_AUTHOR
#define PELMORA_ABOUT_AUTHOR "Author: the PelmoraCanMonitor developers"
#endif
#ifndef PELMORA_ABOUT_EMAIL
#define PELMORA_ABOUT_EMAIL "E-mail: see the README"
#endif
#ifndef PELMORA_ABOUT_LINK_TEXT
#define PELMORA_ABOUT_LINK_TEXT "PelmoraCanMonitor README"
#endif
#ifndef PELMORA_ABOUT_LINK_URL
#define PELMORA_ABOUT_LINK_URL ""
#endif

QString GetVersionText(const QString& version) {
    const QString unknown = QStringLiteral("???");
    const QStringList parts = version.trimmed().split(u'.');
    if (parts.size() > 4)
        return unknown;
    // Like the fields of a file version: four numbers of 16 bits each.
    unsigned numbers[4] = {0, 0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // At most five digits keeps toUInt from overflowing: "99999" still converts and is then
        // refused by the 0xFFFF test, while "65535" passes.
        if (part.isEmpty() || part.size() > 5)
            return unknown;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return unknown;
        numbers[i] = part.toUInt();
        if (numbers[i] > 0xFFFF)
            return unknown;
    }
    return QStringLiteral("%1.%2").arg(numbers[0]).arg(numbers[1]);
}

QString GetVersionText() {
    return GetVersionText(QStringLiteral(PELMORA_VERSION));
}

QString TfmAbout::SiteLinkAddress() {
    return ResolveSiteLink(QStringLiteral(PELMORA_ABOUT_LINK_URL),
                           QString::fromStdString(platform::ProgramFileDir()));
}

// A web address is no local file and comes back as given, and so does an empty one, which makes an
// invalid QUrl. Only a local path whose file is absent goes on to the installed README.
QString TfmAbout::ResolveSiteLink(const QString& address, const QString& programFileDir) {
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isLocalFile() || QFileInfo::exists(url.toLocalFile()))
        return address;
    // cleanPath folds the ".." in the text alone: "/usr/bin" gives
    // "/usr/share/doc/pelmora-can-monitor/README.md".
    const QString installed = QDir::cleanPath(
        programFileDir + QStringLiteral("/../share/doc/pelmora-can-monitor/README.md"));
    return QFileInfo::exists(installed) ? QUrl::fromLocalFile(installed).toString() : address;
}

// Every widget gets a parent here or through a layout, so Qt deletes them with the dialog and the
// raw pointers need no delete.
TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("About"));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto* productName = new QLabel(QStringLiteral("PelmoraCanMonitor"), Panel1);
    productName->setObjectName(QStringLiteral("Panel1Caption"));
    productName->setAlignment(Qt::AlignCenter);
    QFont big = productName->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.6);
    productName->setFont(big);
    lbSubversion = new QLabel(QStringLiteral("-"), Panel1);
    lbSubversion->setObjectName(QStringLiteral("lbSubversion"));
    lbSubversion->setAlignment(Qt::AlignCenter);
    QFont bold = lbSubversion->font();
    bold.setBold(true);
    lbSubversion->setFont(bold);
    auto* top = new QVBoxLayout(Panel1);
    top->addWidget(productName);
    top->addWidget(lbSubversion);

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    lbVersion = new QLabel(Panel2);
    lbVersion->setObjectName(QStringLiteral("lbVersion"));
    lbVersion->setAlignment(Qt::AlignCenter);
    Label1 = new QLabel(QStringLiteral(PELMORA_ABOUT_AUTHOR), Panel2);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral(PELMORA_ABOUT_EMAIL), Panel2);
    Label2->setObjectName(QStringLiteral("Label2"));
    lbSiteLink = new QLabel(QStringLiteral(PELMORA_ABOUT_LINK_TEXT), Panel2);
    lbSiteLink->setObjectName(QStringLiteral("lbSiteLink"));
    QFont link = lbSiteLink->font();
    link.setUnderline(true);
    lbSiteLink->setFont(link);
    QPalette linkPalette = lbSiteLink->palette();
    // WindowText is the palette role a QLabel draws its text in.
    linkPalette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    lbSiteLink->setPalette(linkPalette);
    lbSiteLink->setCursor(Qt::PointingHandCursor);
    lbSiteLink->setToolTip(SiteLinkAddress());
    // A QLabel has no click signal for plain text, so the dialog receives the label's events in
    // eventFilter.
    lbSiteLink->installEventFilter(this);
    auto* body = new QVBoxLayout(Panel2);
    body->addWidget(lbVersion);
    body->addSpacing(6);
    body->addWidget(Label1);
    body->addWidget(Label2);
    body->addWidget(lbSiteLink);
    lbFilesFolder = new QLabel(
        QString::fromStdString(platform::FilesFolderText(platform::FilesFolder())), Panel2);
    lbFilesFolder->setObjectName(QStringLiteral("lbFilesFolder"));
    lbFilesFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addSpacing(6);
    body->addWidget(lbFilesFolder);

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(Panel1);
    outer->addWidget(Panel2);
    outer->addWidget(btOK, 0, Qt::AlignHCenter);
    // The layout holds the dialog at its size hint, so the user cannot resize it and it still
    // grows with longer texts.
    outer->setSizeConstraint(QLayout::SetFixedSize); // a fixed dialog border

    FormCreate();
}

void TfmAbout::FormCreate() {
    lbVersion->setText(QStringLiteral("Version: ") + GetVersionText());
    lbSubversion->clear();
}

// Acts on the release, as a button does. Qt sends the release to the widget that was pressed even
// when the pointer has left it, so the rect test lets the user cancel by dragging off. The type is
// tested before the casts, which are valid for mouse events only. Returning true stops the label
// from seeing the event.
bool TfmAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbSiteLink && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        lbSiteLink->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        lbSiteLinkClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfmAbout::lbSiteLinkClick() {
    const QString address = SiteLinkAddress();
    // With no address a click does nothing. fromUserInput reads the address as ResolveSiteLink
    // does, so a plain path works as well as a full URL.
    if (!address.isEmpty())
        QDesktopServices::openUrl(QUrl::fromUserInput(address)); // the result is ignored
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_about_box.cpp"
