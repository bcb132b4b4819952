// The window's socketcand server: the "Network" menu's item asks for the address and the
// options, serves the shown open channel (frames both ways with a scripted client on the
// loopback address), the status bar counts the clients, and closing the channel stops it.
#include "window_fixture.h"

#include "app/channel_frame.h"
#include "app/socketcand_control.h"
#include "socketcand_client.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <functional>

namespace {

// Fills the socketcand dialog as the test says and answers OK, or Cancel when no filling is
// left.
class TDialogBoxes : public TRecordingBoxes {
public:
    int ExecDialog(QDialog& dialog) override {
        ++Shown;
        if (Fillings.empty())
            return QDialog::Rejected;
        auto fill = Fillings.front();
        Fillings.erase(Fillings.begin());
        fill(dialog);
        return QDialog::Accepted;
    }
    std::vector<std::function<void(QDialog&)>> Fillings;
    int Shown = 0;
};

std::function<void(QDialog&)> Fill(const QString& listen, bool readOnly, const QString& allow) {
    return [=](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("edListen"))->setText(listen);
        dialog.findChild<QCheckBox*>(QStringLiteral("cbReadOnly"))->setChecked(readOnly);
        dialog.findChild<QLineEdit*>(QStringLiteral("edAllow"))->setText(allow);
    };
}

} // namespace

class SocketcandWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Previous = TMessageBoxes::Install(&Dialogs);
    }
    void TearDown() override {
        WindowTest::TearDown();
        TMessageBoxes::Install(Previous);
    }

    // The "Network" menu's item, found through the menu bar as the user finds it.
    QAction* ServeItem() {
        for (QAction* item : Window->menuBar()->actions())
            if (item->menu() && item->text() == "Network")
                for (QAction* entry : item->menu()->actions())
                    if (entry->objectName() == "acSocketcand")
                        return entry;
        return nullptr;
    }
    QLabel* ClientsLabel() { return Find<QLabel>("lbSocketcandClients"); }

    void OpenChannel(TAdapterSimulator& sim) {
        SetPortText(sim.GetPortName());
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_TRUE(Window->Adapter()->IsChannelOpen(0)) << Dialogs.Errors.join("|").toStdString();
    }

    TDialogBoxes Dialogs;
    TMessageBoxes* Previous = nullptr;
};

TEST_F(SocketcandWindowTest, TheMenuItemServesTheOpenChannelAndTheStatusBarCountsClients) {
    TAdapterSimOptions simOptions;
    simOptions.AnswerRemote = false;
    TAdapterSimulator& sim = StartSimulator(simOptions);
    MakeWindow();
    QAction* serve = ServeItem();
    ASSERT_NE(serve, nullptr);
    EXPECT_EQ(serve->text(), "socketcand server...");
    ASSERT_NE(ClientsLabel(), nullptr);
    EXPECT_FALSE(ClientsLabel()->isVisible());

    // With the channel closed there is nothing to serve.
    Dialogs.Fillings = {Fill("127.0.0.1:0", false, "")};
    serve->trigger();
    ASSERT_EQ(Dialogs.Errors.size(), 1);
    EXPECT_EQ(Dialogs.Errors[0],
              "Open the channel first: the socketcand server serves the open channel.");
    Dialogs.Errors.clear();

    OpenChannel(sim);
    // A wrong field is told and the dialog comes again; Cancel then starts nothing.
    Dialogs.Fillings = {Fill("127.0.0.1:0", false, "10.0.0.0/33")};
    serve->trigger();
    ASSERT_EQ(Dialogs.Errors.size(), 1);
    EXPECT_EQ(Dialogs.Errors[0], "Allow clients from: 10.0.0.0/33 is no network such as "
                                 "192.168.1.0/24 or one address.");
    EXPECT_EQ(Window->Socketcand()->Server(), nullptr);
    Dialogs.Errors.clear();

    Dialogs.Fillings = {Fill("127.0.0.1:0", false, "127.0.0.0/8")};
    serve->trigger();
    ASSERT_TRUE(Dialogs.Errors.isEmpty()) << Dialogs.Errors.join("|").toStdString();
    TSocketcandServer* server = Window->Socketcand()->Server();
    ASSERT_NE(server, nullptr);
    const QString port = QString::number(server->Port());
    EXPECT_EQ(serve->text(), "Stop socketcand server");
    EXPECT_TRUE(ClientsLabel()->isVisible());
    EXPECT_EQ(ClientsLabel()->text(), "socketcand " + port + ": 0 clients");
    EXPECT_TRUE(LogText().contains("socketcand: listening on 127.0.0.1:" + port +
                                   ": programs on this machine only"))
        << LogText().toStdString();

    {
        TSocketcandTestClient client(server->Port());
        ASSERT_EQ(client.Exchange("< open can0 >< rawmode >", 3),
                  (std::vector<std::string>{"< hi >", "< ok >", "< ok >"}));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return ClientsLabel()->text() == "socketcand " + port + ": 1 client"; }, 3000))
            << ClientsLabel()->text().toStdString();
        // The channel's frames to the client, the client's to the adapter.
        sim.InjectFrame(MakeFrame(0x321, true, false, {0xAB, 0xCD}), false);
        ASSERT_TRUE(client.ReadMessages(1));
        const std::string frame = client.TakeMessages().front();
        EXPECT_EQ(frame.substr(0, 12), "< frame 321 ");
        EXPECT_EQ(frame.substr(frame.size() - 7), " ABCD >");
        sim.ClearReceived();
        client.Write("< send 18FEF100 1 5A >");
        ASSERT_TRUE(sim.WaitForReceived(1, 3000));
        const TCanFrame sent = sim.GetReceivedPackets().front().Frame;
        EXPECT_EQ(sent.Id, 0x18FEF100u);
        EXPECT_FALSE(sent.IsStandard);
        EXPECT_EQ(sent.Data[0], 0x5A);

        // Closing the channel stops the server: the client's connection ends.
        QTest::mouseClick(Frame(0).btPort, Qt::LeftButton);
        ASSERT_FALSE(Window->Adapter()->IsChannelOpen(0));
        EXPECT_TRUE(client.ReadToClose());
    }
    EXPECT_EQ(Window->Socketcand()->Server(), nullptr);
    EXPECT_EQ(serve->text(), "socketcand server...");
    EXPECT_FALSE(ClientsLabel()->isVisible());
    EXPECT_TRUE(LogText().contains("disconnected: the server stopped")) << LogText().toStdString();

    // Opened again, the item starts from the options last used; it stops the server too.
    OpenChannel(sim);
    Dialogs.Fillings = {[](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edAllow"))->text(), "127.0.0.0/8");
        dialog.findChild<QCheckBox*>(QStringLiteral("cbReadOnly"))->setChecked(true);
    }};
    serve->trigger();
    ASSERT_NE(Window->Socketcand()->Server(), nullptr);
    TSocketcandTestClient reader(Window->Socketcand()->Server()->Port());
    EXPECT_EQ(reader.Exchange("< open can0 >< rawmode >< send 123 0 >", 4).back(),
              "< error this server is read-only: nothing goes to the bus >");
    serve->trigger();
    EXPECT_EQ(Window->Socketcand()->Server(), nullptr);
    EXPECT_TRUE(reader.ReadToClose());
    EXPECT_TRUE(Window->Adapter()->IsChannelOpen(0));
}
