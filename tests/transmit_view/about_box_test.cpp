#include "test_support.h"

#include "app/about_box.h"
#include "platform/program_dir.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

class TAboutBoxTest : public QObject {
    Q_OBJECT

public slots:
    void OpenUrl(const QUrl& url) { Opened << url; }

private:
    QList<QUrl> Opened;

private slots:
    void initTestCase() { DropOffscreenSizeHintWarnings(); }

    void versionText_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("four parts") << "1.2.3.4"
                                    << "1.2";
        QTest::newRow("the program's") << "0.99.0.0"
                                       << "0.99";
        QTest::newRow("two parts") << "3.10"
                                   << "3.10";
        QTest::newRow("major only") << "7"
                                    << "7.0";
        QTest::newRow("none") << ""
                              << "???";
        QTest::newRow("not a number") << "1.x.0.0"
                                      << "???";
        QTest::newRow("sign") << "-1.2"
                              << "???";
        QTest::newRow("above 16 bits") << "65536.0.0.0"
                                       << "???";
        QTest::newRow("five parts") << "1.2.3.4.5"
                                    << "???";
    }

    void versionText() {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(GetVersionText(version), text);
    }

    void boxShowsTheBuildsTexts() {
        TfmAbout box;
        QCOMPARE(box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(box.lbVersion->text(), QStringLiteral("Version: 0.99"));
        QVERIFY(box.lbSubversion->text().isEmpty());
        auto* product = box.Panel1->findChild<QLabel*>(QStringLiteral("Panel1Caption"));
        QVERIFY(product);
        QCOMPARE(product->text(), QStringLiteral("PelmoraCanMonitor"));
        QVERIFY(product->font().bold());
        QVERIFY(product->font().pointSizeF() > box.lbVersion->font().pointSizeF());
        QVERIFY(!box.Label1->text().isEmpty());
        QVERIFY(!box.Label2->text().isEmpty());
        QVERIFY(box.lbSiteLink->font().underline());
        QCOMPARE(box.lbSiteLink->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(box.lbSiteLink->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(box.btOK->text(), QStringLiteral("OK"));
    }
    // The box names the folder of the program's files, which may be the user's own.
    void boxNamesTheFilesFolder() {
        platform::SetProgramDir("/opt/pelmora");
        TfmAbout box;
        QCOMPARE(box.lbFilesFolder->text(),
                 QStringLiteral("Files: /opt/pelmora/ (the program's folder)"));
        QVERIFY(box.lbFilesFolder->isVisibleTo(&box));
    }

    // A link to a file that is not there (the sources' README, on a machine that only
    // installed the program) opens the installed README instead, when there is one.
    void linkFallsBackToTheInstalledReadme() {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        const QString bin = prefix.path() + QStringLiteral("/usr/bin");
        const QString doc = prefix.path() + QStringLiteral("/usr/share/doc/pelmora-can-monitor");
        QVERIFY(QDir().mkpath(bin));
        const QString missing = QStringLiteral("file:///nonexistent/source/README.md");
        QCOMPARE(TfmAbout::ResolveSiteLink(missing, bin), missing); // no installed copy either
        QVERIFY(QDir().mkpath(doc));
        QFile readme(doc + QStringLiteral("/README.md"));
        QVERIFY(readme.open(QIODevice::WriteOnly));
        readme.close();
        QCOMPARE(TfmAbout::ResolveSiteLink(missing, bin),
                 QUrl::fromLocalFile(doc + QStringLiteral("/README.md")).toString());
        const QString present = QUrl::fromLocalFile(readme.fileName()).toString();
        QCOMPARE(TfmAbout::ResolveSiteLink(present, QStringLiteral("/usr/bin")), present);
        const QString web = QStringLiteral("https://example.org/pelmora");
        QCOMPARE(TfmAbout::ResolveSiteLink(web, bin), web);
    }

    void linkOpensItsAddress() {
        const QUrl target = QUrl::fromUserInput(TfmAbout::SiteLinkAddress());
        QVERIFY(target.isValid());
        QDesktopServices::setUrlHandler(target.scheme(), this, "OpenUrl");
        TfmAbout box;
        box.show();
        QTest::mouseClick(box.lbSiteLink, Qt::LeftButton);
        QDesktopServices::unsetUrlHandler(target.scheme());
        QCOMPARE(Opened, QList<QUrl>{target});

        QTest::mouseClick(box.btOK, Qt::LeftButton);
        QCOMPARE(box.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TAboutBoxTest)
#include "about_box_test.moc"
