#pragma once

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;

// "Major.minor" of a version "major.minor.build.revision" (missing parts count as 0):
// "1.2.3.4" gives "1.2". "???" when the text holds no version.
QString GetVersionText(const QString& version);
// The program's own version text, from the version compiled in (0.99.0.0 gives "0.99").
QString GetVersionText();

// The About box: product name, version, author and e-mail lines and a link.
class TfmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfmAbout(QWidget* parent = nullptr);

    // The address the link opens.
    static QString SiteLinkAddress();

    QFrame* Panel1 = nullptr;
    QFrame* Panel2 = nullptr;
    QPushButton* btOK = nullptr;
    QLabel* lbVersion = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbSiteLink = nullptr;
    QLabel* lbSubversion = nullptr;
    // Below the link: the folder the program keeps its files in, and why that one.
    QLabel* lbFilesFolder = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void lbSiteLinkClick();
};
