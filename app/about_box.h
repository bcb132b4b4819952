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
    // `address`, unless it is a file that does not exist (the default link to the README
    // of the sources the program was built from, on a machine that only installed it) and
    // the installed README is there: then that one, <programFileDir>/../share/doc/
    // pelmora-can-monitor/README.md.
    static QString ResolveSiteLink(const QString& address, const QString& programFileDir);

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
