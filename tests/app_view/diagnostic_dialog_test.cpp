// "Diagnostic request..." against the simulator's ECUs: the VIN over several frames, a
// negative answer, an OBD-II request to every ECU, and no answer, the window going on while
// the dialog waits.
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "session/view/diagnostic_dialog.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

class DiagnosticDialogTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        TAdapterSimOptions options;
        options.Ecus = true;
        Simulator = &StartSimulator(options);
        MakeWindow();
        SetPortText(Simulator->GetPortName());
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    }

    // The dialog the Channel menu's key opens.
    TDiagnosticDialog* OpenDialog() {
        Window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        QTest::keyClick(Window.get(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
        auto* dialog = Window->findChild<TDiagnosticDialog*>();
        EXPECT_TRUE(dialog && dialog->isVisible());
        return dialog;
    }

    static void Type(QWidget* dialog, const char* name, const char* text) {
        auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    // Clicks Send and waits for the end of the request, counting the turns of the window's
    // event loop meanwhile (a 10 ms timer).
    int SendAndWait(TDiagnosticDialog* dialog) {
        QSignalSpy finished(dialog, &TDiagnosticDialog::Finished);
        int ticks = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btDiagnosticSend")),
                          Qt::LeftButton);
        EXPECT_TRUE(finished.wait(10000));
        return ticks;
    }

    TAdapterSimulator* Simulator = nullptr;
};

TEST_F(DiagnosticDialogTest, AsksTheEcusOnTheOpenChannelAndShowsTheAnswers) {
    // Without an open channel the dialog says what to do.
    TDiagnosticDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    Type(dialog, "edDiagnosticRequest", "22F190");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btDiagnosticSend")),
                      Qt::LeftButton);
    EXPECT_EQ(dialog->State(),
              "Open the channel first: the request goes out on the channel shown.");
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
    ASSERT_TRUE(Window->IsCurrentChannelOpen()) << Boxes.Errors.join("|").toStdString();

    // The menu item shows the same dialog again, its fields as they were. (The offscreen
    // platform leaves the hidden dialog the active window, so the window's key is not tried
    // again.)
    Find<QAction>("acDiagnosticRequest")->trigger();
    ASSERT_EQ(Window->findChild<TDiagnosticDialog*>(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("edDiagnosticRequest"))->text(),
              "22F190");
    const struct {
        int Kind;
        const char* Tx;
        const char* Request;
        const char* State;
        const char* Answers; // the start of the answers shown
        const char* Also = "";
    } cases[] = {
        // The VIN comes in a first frame and consecutive frames (the dialog's flow control).
        {TDiagnosticDialog::UdsKind, "7E0", "22F190", "Positive answer from 7E8",
         "7E8 ReadDataByIdentifier positive F190 VIN \"PELMORA0SIM000001\"\n"
         "7E8 62 F1 90 50 45 4C 4D 4F 52 41 30 53 49 4D 30 30 30 30 30 31\n"},
        {TDiagnosticDialog::UdsKind, "7E0", "22 F1 91", "Negative answer from 7E8",
         "7E8 ReadDataByIdentifier negative: requestOutOfRange (31)\n7E8 7F 22 31\n"},
        {TDiagnosticDialog::ObdKind, "7E0", "010D", "2 answers",
         "7E8 OBD mode 01 positive PID 0D vehicle speed 50 km/h\n7E8 41 0D 32\n",
         // The transmission answers the functional request too.
         "7E9 OBD mode 01 positive PID 0D vehicle speed 51 km/h\n7E9 41 0D 33\n"},
        // No ECU on 7E5: its answer identifier 7ED follows the request identifier.
        {TDiagnosticDialog::UdsKind, "7E5", "22F190", "No answer from 7ED within 300 ms", ""},
        {TDiagnosticDialog::UdsKind, "7E0", "22G1",
         "The request needs 1 to 4095 bytes in hex, "
         "for example 22F190",
         ""},
    };
    dialog->findChild<QSpinBox*>(QStringLiteral("sbDiagnosticTimeout"))->setValue(300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Request);
        dialog->findChild<QComboBox*>(QStringLiteral("cbDiagnosticKind"))->setCurrentIndex(c.Kind);
        if (c.Kind == TDiagnosticDialog::UdsKind)
            Type(dialog, "edDiagnosticTx", c.Tx);
        Type(dialog, "edDiagnosticRequest", c.Request);
        if (std::string(c.State).rfind("The request", 0) == 0) {
            QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("edDiagnosticRequest")),
                            Qt::Key_Return);
            EXPECT_FALSE(dialog->IsAsking());
        } else {
            const int ticks = SendAndWait(dialog);
            if (std::string(c.State).rfind("No answer", 0) == 0) {
                EXPECT_GE(ticks, 10); // the window went on for the 300 ms
            }
        }
        EXPECT_EQ(dialog->State().toStdString(), c.State);
        EXPECT_TRUE(dialog->Answers().startsWith(QString::fromLatin1(c.Answers)))
            << dialog->Answers().toStdString();
        EXPECT_TRUE(dialog->Answers().contains(QString::fromLatin1(c.Also)))
            << dialog->Answers().toStdString();
    }

    // Closing the dialog ends a request under way at once, not after its time-out.
    dialog->findChild<QSpinBox*>(QStringLiteral("sbDiagnosticTimeout"))->setValue(20000);
    dialog->findChild<QComboBox*>(QStringLiteral("cbDiagnosticKind"))
        ->setCurrentIndex(TDiagnosticDialog::UdsKind);
    Type(dialog, "edDiagnosticTx", "7E5");
    Type(dialog, "edDiagnosticRequest", "22F190");
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btDiagnosticSend")),
                      Qt::LeftButton);
    ASSERT_TRUE(dialog->IsAsking());
    QElapsedTimer closing;
    closing.start();
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->IsAsking());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_LT(closing.elapsed(), 10000);
}
