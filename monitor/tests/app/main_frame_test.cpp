// The main frame with a recording tray: the icon and the unread state, the tray menu and its Login
// items, activation, and the start and close sequences, each on private data and runtime folders
// with the fake machine on 127.0.0.1.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QTest>

#include "../loopback_search.h"
#include "../popup_test_support.h"
#include "../ui/lrc_writer.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstanceLock.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/AboutDlg.h"
#include "Tessel/UI/EntryManagerDlg.h"
#include "Tessel/UI/EventDlg.h"
#include "Tessel/UI/EventDlgJobs.h"
#include "Tessel/UI/EventLogDlg.h"
#include "Tessel/UI/InstanceChannel.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/ProcessWide.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/ShutdownClose.h"
#include "Tessel/UI/TerminationSignals.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/config/AppFolders.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/Utility/SearchAgent.h"
#include "fakemachine/machine.h"
#include "main_frame_test_support.h"

namespace {

using frametest::FrameTest;
using frametest::IconImage;
using Tessel::BasicID;
using Tessel::MonitoredEntry::EntryManager;
using Tessel::MonitoredEntry::EntryProperty;
using Tessel::MonitoredEntry::MFP;
using Tessel::UI::EventLogDlg;
using Tessel::UI::MenuCommand::kLoginFirst;
using Tessel::UI::TrayBackend;

EntryProperty Named(const std::u16string& host, std::uint16_t port, std::optional<std::u16string> name,
                    bool monitoring = true) {
    EntryProperty property = apptest::Property(host, monitoring);
    MFP mfp = property.GetMFP();
    mfp.SetHTTP(port);
    if (name) mfp.SetName(*name);
    property.SetMFP(mfp);
    return property;
}

QStringList Captions(const QMenu* menu) {
    QStringList captions;
    for (const QAction* action : menu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return captions;
}

QAction* ActionOf(const QMenu* menu, int command) {
    return menu->findChild<QAction*>(QString::number(command));
}

void RemoveEntry(EntryManager& manager, BasicID<long> id) {
    EntryManager::Transaction transaction(manager);
    manager.GetEntryDB().Remove(id);
    transaction.Commit();
}

void AppendEntry(EntryManager& manager, const EntryProperty& property) {
    EntryManager::Transaction transaction(manager);
    transaction.Append(property);
    transaction.Commit();
}

// Every address the opener was given.
class RecordingOpener {
public:
    RecordingOpener() {
        Tessel::System::SetOpener([this](const std::vector<std::string>& arguments, const std::string&) {
            opened.push_back(arguments.back());
            return true;
        });
    }
    ~RecordingOpener() { Tessel::System::SetOpener({}); }
    std::vector<std::string> opened;
};

class MainFrameTest : public FrameTest {
protected:
    fakemachine::Machine machine_;
};

// Unread events give icon 141, none icon 128; a model change that keeps the state sets no image.
TEST_F(MainFrameTest, TheIconFollowsTheUnreadStateAndChangesOnlyWhenItFlips) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), std::nullopt, false)}, 2);
    ASSERT_NE(Start(), nullptr);
    EXPECT_TRUE(tray_->visible);
    EXPECT_EQ(tray_->tip, Tessel::UI::GetApplicationTitle());
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return tray_->image == IconImage(141); }));
    EXPECT_EQ(tray_->iconSets, 2);  // shown with 128, then the flip

    EntryManager& entries = frame_->GetEntries();
    RemoveEntry(entries, BasicID<long>(0));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return tray_->image == IconImage(128); }));
    EXPECT_EQ(tray_->iconSets, 3);

    AppendEntry(entries, Named(u"127.0.0.4", 1, u"Second"));
    QMenu* login = frame_->GetMenu().LoginMenu();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Captions(login) == QStringList{"Second"}; }));
    EXPECT_EQ(tray_->iconSets, 3);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(MainFrameTest, TheToolTipIsTheTitleCutTo127Units) {
    const QString pair = QString::fromUtf16(u"\U0001F5A8");
    EXPECT_EQ(Tessel::UI::TrayToolTip(QString(127, 'a')), QString(127, 'a'));
    EXPECT_EQ(Tessel::UI::TrayToolTip(QString(130, 'a')), QString(127, 'a'));
    // A pair across the cut goes whole.
    EXPECT_EQ(Tessel::UI::TrayToolTip(QString(126, 'a') + pair), QString(126, 'a'));
}

TEST_F(MainFrameTest, MenuCaptionsComeFromTheStringTable) {
    ASSERT_NE(Start(), nullptr);
    ASSERT_EQ(tray_->menu.data(), frame_->GetMenu().Menu());
    EXPECT_EQ(Captions(tray_->menu),
              (QStringList{QString::fromUtf16(u"設定(&S)..."), QString::fromUtf16(u"イベント履歴(&L)..."), QString::fromUtf16(u"ログイン"), "-",
                           QString::fromUtf16(u"バージョン情報(&A)..."), QString::fromUtf16(u"終了(&E)")}));
    EXPECT_EQ(tray_->menu->actions().at(2)->menu(), frame_->GetMenu().LoginMenu());
    for (int command : {32793, 32794, 32801, 32795}) EXPECT_NE(ActionOf(tray_->menu, command), nullptr) << command;

    if (std::getenv("TESSEL_UI_SHOTS")) {
        frame_->GetMenu().Track();
        uitestkit::PumpUntil([&] { return tray_->menu->isVisible(); });
        uitestkit::Shot(tray_->menu);
        tray_->menu->hide();
    }
}

TEST_F(MainFrameTest, ACatalogOverridesACaption) {
    testkit::TempDir folder;
    testkit::WriteFile(folder.Path() / "Tessel2.lrc",
                       lrctest::CatalogBytes(lrctest::StringCatalog({{.id = 183, .text = u"Event history"}})));
    ASSERT_TRUE(Tessel::CLrcReader().Load(folder.Path() / "Tessel2.lrc"));
    Tessel::Serializer serializer;
    Tessel::UI::PopupMenu menu(serializer.GetEntryManager(), [](int) {});
    const QString expected = QString::fromStdU16String(Tessel::UI::LoadText(183));
    EXPECT_NE(expected, QString::fromUtf16(u"イベント履歴(&L)..."));
    EXPECT_EQ(ActionOf(menu.Menu(), 32794)->text(), expected);
    EXPECT_EQ(ActionOf(menu.Menu(), 32793)->text(), QString::fromUtf16(u"設定(&S)..."));
    Tessel::CLrcReader().Release();
}

// Monitored entries only, in identifier order, by name else host; an "&" shows as written.
TEST_F(MainFrameTest, LoginListsTheMonitoredEntries) {
    // Machines that cannot be reached: no machine monitor renames them meanwhile.
    apptest::StoreEntries({Named(u"127.0.0.2", 1, u"R&D Printer"), Named(u"127.0.0.3", 1, u"Off", false),
                           Named(u"127.0.0.4", 1, std::nullopt)},
                          0);
    ASSERT_NE(Start(), nullptr);
    QMenu* login = frame_->GetMenu().LoginMenu();
    EXPECT_EQ(Captions(login), (QStringList{"R&&D Printer", "127.0.0.4"}));
    EXPECT_NE(ActionOf(login, kLoginFirst), nullptr);
    EXPECT_NE(ActionOf(login, kLoginFirst + 1), nullptr);
    // What the menu shows: the text without its mnemonic markers.
    EXPECT_EQ(QAction(login->actions().at(0)->text()).iconText(), "R&D Printer");

    // Turned on elsewhere: the next model change rebuilds it.
    RemoveEntry(frame_->GetEntries(), BasicID<long>(0));
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return Captions(login) == QStringList{"127.0.0.4"}; }));
}

// Login items live in their own block: with three entries none of them meets About (32801).
TEST_F(MainFrameTest, EveryLoginItemOpensItsOwnPageAndAboutStillOpensAbout) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one"), Named(u"127.0.0.2", 1, u"two"),
                           Named(u"127.0.0.3", 1, u"three")},
                          0);
    RecordingOpener opener;
    ASSERT_NE(Start(), nullptr);
    QMenu* login = frame_->GetMenu().LoginMenu();
    ASSERT_EQ(login->actions().size(), 3);
    for (QAction* action : login->actions()) action->trigger();
    ASSERT_EQ(opener.opened.size(), 3u);
    EXPECT_EQ(opener.opened[0].rfind("http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/tessel?KVD=3&UN=user", 0), 0u) << opener.opened[0];
    EXPECT_EQ(opener.opened[1].rfind("http://127.0.0.2:1/", 0), 0u) << opener.opened[1];
    EXPECT_EQ(opener.opened[2].rfind("http://127.0.0.3:1/", 0), 0u) << opener.opened[2];

    ActionOf(tray_->menu, Tessel::UI::MenuCommand::kAbout)->trigger();
    EXPECT_NE(Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance(), nullptr);
    EXPECT_EQ(opener.opened.size(), 3u);
    Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance()->reject();
}

TEST_F(MainFrameTest, AStaleLoginItemDoesNothing) {
    apptest::StoreEntries({Named(u"127.0.0.2", 1, u"gone"), Named(u"127.0.0.1", machine_.HttpPort(), u"kept")}, 0);
    RecordingOpener opener;
    ASSERT_NE(Start(), nullptr);
    QMenu* login = frame_->GetMenu().LoginMenu();
    ASSERT_EQ(login->actions().size(), 2);
    QPointer<QAction> first = login->actions().at(0);
    // Removed before the menu heard of it: the item still points at the entry that is gone.
    RemoveEntry(frame_->GetEntries(), BasicID<long>(0));
    first->trigger();
    frame_->GetMenu().OpenLogin(kLoginFirst + 2);
    frame_->GetMenu().OpenLogin(kLoginFirst - 1);
    EXPECT_TRUE(opener.opened.empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// ACTIVATE from another process brings this program's open window forward.
TEST_F(MainFrameTest, ActivateRaisesTheOpenWindow) {
    ASSERT_NE(Start(), nullptr);
    Tessel::UI::ShowAboutDlg();
    QWidget* about = Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance();
    ASSERT_NE(about, nullptr);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == &other; }));
    other.hide();
    about->activateWindow();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == about; }));
    other.show();
    other.activateWindow();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == &other; }));
    other.close();

    Tessel::UI::ActivateRunningInstance();
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == about; }));
    about->close();
}

// A tray host that embeds icons (XEmbed) shows the icon as a top-level widget of Qt's own, visible
// and perhaps the last one active: ACTIVATE passes over it to this program's window, or opens the
// viewer when none is open.
TEST_F(MainFrameTest, ActivatePassesOverAForeignWindowSuchAsAnEmbeddedTrayIcon) {
    ASSERT_NE(Start(), nullptr);
    QWidget icon;
    icon.show();
    icon.activateWindow();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == &icon; }));

    Tessel::UI::ActivateRunningInstance();
    ASSERT_TRUE(uitestkit::PumpUntil([] { return uitestkit::FindWindow(EventLogDlg::kTemplate) != nullptr; }))
        << "the viewer opens";
    uitestkit::FindWindow(EventLogDlg::kTemplate)->close();

    Tessel::UI::ShowAboutDlg();
    QWidget* about = Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == about; }));
    icon.activateWindow();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == &icon; }));
    Tessel::UI::ActivateRunningInstance();
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return QApplication::activeWindow() == about; }));
    EXPECT_EQ(uitestkit::FindWindow(EventLogDlg::kTemplate), nullptr);
    about->close();
}

// The tray's ways into the two windows; each way opens its window on a frame with none open.
TEST_F(MainFrameTest, TheTrayOpensTheEntryManagerDialogAndTheViewer) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 1);
    ASSERT_NE(Start(), nullptr);
    struct Way {
        const char* name;
        std::function<void()> open;
        int window;
    };
    const Way ways[] = {
        {"Settings", [&] { ActionOf(tray_->menu, Tessel::UI::MenuCommand::kSettings)->trigger(); }, 132},
        {"Event Log Viewer", [&] { ActionOf(tray_->menu, Tessel::UI::MenuCommand::kEventLog)->trigger(); }, 135},
        {"double click", [&] { tray_->activated(TrayBackend::Activation::DoubleClick); }, 135},
        {"second start", [] { Tessel::UI::ActivateRunningInstance(); }, 135},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        way.open();
        ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::FindWindow(way.window) != nullptr; }));
        QPointer<QWidget> window = uitestkit::FindWindow(way.window);
        EXPECT_EQ(window->parentWidget(), nullptr);
        window->close();
        uitestkit::Pump(std::chrono::milliseconds(20));
        EXPECT_TRUE(window.isNull()) << "destroyed on close";
    }
    // A single click opens nothing.
    tray_->activated(TrayBackend::Activation::Trigger);
    uitestkit::Pump(std::chrono::milliseconds(20));
    EXPECT_EQ(uitestkit::FindWindow(135), nullptr);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Exit with the viewer open: the viewer ends while the frame still runs, and while the close waits
// for a nested loop to end, nothing opens it again.
TEST_F(MainFrameTest, ExitClosesTheViewerFirstAndNothingReopensItMeanwhile) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 1);
    ASSERT_NE(Start(), nullptr);
    frame_->ShowEventLogDlg();
    QPointer<EventLogDlg> viewer = Tessel::UI::SingletonWnd<EventLogDlg>::Instance();
    ASSERT_FALSE(viewer.isNull());
    std::optional<std::vector<std::string>> trayWhenViewerEnded;
    QObject::connect(viewer.data(), &QDialog::finished, [&] { trayWhenViewerEnded = tray_->events; });

    bool reopened = false;
    const int code = RunUntilClosed([&] {
        // As a modal dialog's loop would: the rest of the close waits for it.
        QEventLoop nested;
        QTimer::singleShot(0, &nested, [&] {
            frame_->OnCommand(Tessel::UI::MenuCommand::kExit);
            frame_->OnCommand(Tessel::UI::MenuCommand::kEventLog);
            tray_->activated(TrayBackend::Activation::DoubleClick);
            Tessel::UI::ShowEventLogDlg();
            // The channel still listens: a second start's ACTIVATE arrives during this pump.
            Tessel::UI::ActivateRunningInstance();
            uitestkit::Pump(std::chrono::milliseconds(300));
            reopened = uitestkit::FindWindow(EventLogDlg::kTemplate) != nullptr;
            nested.quit();
        });
        nested.exec();
    });
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    ASSERT_TRUE(trayWhenViewerEnded);
    EXPECT_EQ(*trayWhenViewerEnded, std::vector<std::string>{"show"}) << "the icon was still there";
    EXPECT_TRUE(viewer.isNull());
    EXPECT_FALSE(reopened);
    EXPECT_EQ(tray_->events, (std::vector<std::string>{"show", "hide"}));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(MainFrameTest, TheStartPublishesTheEntryManagerAndTheCloseWithdrawsIt) {
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(&Tessel::UI::GetEntryManager(), &frame_->GetEntries());
    EXPECT_NE(Tessel::UI::GetEventSignalObserver(), nullptr);
    EXPECT_EQ(Exit(), Tessel::ExitCode::kSuccess);
    EXPECT_EQ(Tessel::UI::GetEventSignalObserver(), nullptr);
    EXPECT_THROW(Tessel::UI::GetEntryManager(), Tessel::SystemError);
}

// Another socket on the signal port: the engine goes by intervals, and nobody is told but
// standard error, with the cause.
TEST_F(MainFrameTest, ATakenUdpPortStillStartsWithoutAMessage) {
    std::mutex linesLock;
    std::vector<std::string> lines;
    Tessel::SetReportSink([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    WriteConfig({{"PORT", std::to_string(ntohs(address.sin_port))}});
    EXPECT_NE(Start(), nullptr);
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_EQ(Exit(), Tessel::ExitCode::kSuccess);
    ::close(fd);
    Tessel::SetReportSink({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("event-signal receiver on UDP port " + std::to_string(ntohs(address.sin_port)) + ": " +
                            std::system_category().message(EADDRINUSE)),
              std::string::npos)
        << lines[0];
}

// The unreadable file is kept aside and named; the next save writes beside it, not over it.
TEST_F(MainFrameTest, AGarbageDataFileIsNamedAndSurvivesTheNextSave) {
    std::filesystem::create_directories(folders_.DataFolder());
    testkit::WriteFile(folders_.DataFile(), "not an archive");
    ASSERT_NE(Start(), nullptr);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    const QString text = boxes_.Boxes()[0].text;
    EXPECT_TRUE(text.startsWith(QString::fromStdU16String(Tessel::UI::LoadText(113)))) << text.toStdString();
    std::filesystem::path kept;
    for (const auto& file : std::filesystem::directory_iterator(folders_.DataFolder()))
        if (file.path().filename().string().rfind("data.dat.broken-", 0) == 0) kept = file.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(text.contains(QString::fromStdString(kept.filename().string()))) << text.toStdString();

    EXPECT_EQ(Exit(), Tessel::ExitCode::kSuccess);
    EXPECT_EQ(testkit::ReadFile(kept), "not an archive");
    EXPECT_TRUE(apptest::LoadEntries().empty());
}

// data.dat.tmp as a full folder makes every save fail until it goes.
void BlockSaves(const apptest::Folders& folders) {
    std::filesystem::create_directories(folders.DataFolder() / "data.dat.tmp" / "x");
}
void UnblockSaves(const apptest::Folders& folders) {
    std::filesystem::remove_all(folders.DataFolder() / "data.dat.tmp");
}

TEST_F(MainFrameTest, AFailingPeriodicSaveShowsOneBoxAndTheSavesGoOn) {
    WriteConfig({}, 20);
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one", false)}, 1);
    const auto before = std::filesystem::last_write_time(folders_.DataFile());
    BlockSaves(folders_);
    ASSERT_NE(Start(), nullptr);
    // Several failing saves, one box.
    uitestkit::Pump(std::chrono::milliseconds(200));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return !boxes_.Boxes().empty(); }));
    uitestkit::Pump(std::chrono::milliseconds(200));
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(116)));
    EXPECT_EQ(boxes_.Boxes()[0].parentAtShow, nullptr);

    UnblockSaves(folders_);
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return std::filesystem::last_write_time(folders_.DataFile()) != before; }));
    // Failing again after a success: the box comes again.
    BlockSaves(folders_);
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return boxes_.Boxes().size() == 2u; }));
    UnblockSaves(folders_);
    EXPECT_EQ(Exit(), Tessel::ExitCode::kSuccess);
}

// The close in its order: the windows first, never again; the save after the monitors; the icon,
// the channel and the lock; CLOSED to the peer that asked; exit code 0.
TEST_F(MainFrameTest, TheCloseRunsInOrderAndAnswersTheCloseRequestAfterTheLockIsFree) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 1);
    ASSERT_NE(Start(), nullptr);
    std::vector<std::string> order;
    Tessel::UI::SetShutdownClose(Tessel::UI::ModelessKind::EntryManager, [&] {
        order.push_back("entry manager dialog");
        EXPECT_TRUE(Tessel::UI::IsQuitting());
    });
    Tessel::UI::SetShutdownClose(Tessel::UI::ModelessKind::EventLog, [&] { order.push_back("viewer"); });
    Tessel::UI::ShowAboutDlg();
    QPointer<QWidget> about = Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance();
    ASSERT_FALSE(about.isNull());

    std::atomic<bool> lockFreeAtAnswer{false};
    std::thread peer;
    const int code = RunUntilClosed([&] {
        peer = std::thread([&] {
            // The uninstall mode's request, from another thread as from another process.
            if (auto running = Tessel::UI::FindRunningMainFrame()) {
                running->Close();
                lockFreeAtAnswer = apptest::InstanceLockIsFree();
            }
        });
    });
    peer.join();
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    EXPECT_TRUE(lockFreeAtAnswer);
    EXPECT_EQ(order, (std::vector<std::string>{"entry manager dialog", "viewer"}));
    EXPECT_TRUE(about.isNull() || about->isHidden());
    Tessel::UI::ShowAboutDlg();
    EXPECT_EQ(Tessel::UI::SingletonWnd<Tessel::UI::AboutDlg>::Instance(), nullptr);
    EXPECT_EQ(tray_->events, (std::vector<std::string>{"show", "hide"}));
    EXPECT_FALSE(std::filesystem::exists(Tessel::UI::InstanceChannelName().toStdString()));
    EXPECT_EQ(apptest::LoadEntries().size(), 1u);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(MainFrameTest, AFailingFinalSaveGives116And30AndStillReleasesEverything) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 0);
    ASSERT_NE(Start(), nullptr);
    BlockSaves(folders_);
    EXPECT_EQ(Exit(), Tessel::ExitCode::kSaveFailed);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(116)));
    EXPECT_FALSE(tray_->visible);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
    EXPECT_FALSE(std::filesystem::exists(Tessel::UI::InstanceChannelName().toStdString()));
}

TEST_F(MainFrameTest, SigtermSavesAndEndsWith0) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 0);
    std::filesystem::remove(folders_.DataFile());
    ASSERT_NE(Start(), nullptr);
    AppendEntry(frame_->GetEntries(), Named(u"127.0.0.2", 1, u"two", false));
    EXPECT_EQ(RunUntilClosed([] { ::raise(SIGTERM); }), Tessel::ExitCode::kSuccess);
    EXPECT_EQ(apptest::LoadEntries().size(), 1u);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

// Exit, CLOSE and a signal while a modal box is open: the box is cancelled, the close runs once.
TEST_F(MainFrameTest, ACloseDuringAModalBoxRunsOnce) {
    ASSERT_NE(Start(), nullptr);
    // The real boxes, in their own loops.
    Tessel::UI::SetMessageService(nullptr);
    int closes = 0;
    Tessel::UI::SetShutdownClose(Tessel::UI::ModelessKind::EventLog, [&] { ++closes; });
    bool boxEnded = false;
    const int code = RunUntilClosed([&] {
        QTimer::singleShot(50, qApp, [&] {
            frame_->OnCommand(Tessel::UI::MenuCommand::kExit);
            frame_->OnCommand(Tessel::UI::MenuCommand::kExit);
            ::raise(SIGTERM);
        });
        Tessel::UI::Message::SaveSettingsFailed(nullptr);
        boxEnded = true;
    });
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    EXPECT_TRUE(boxEnded);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(tray_->events, (std::vector<std::string>{"show", "hide"}));
    Tessel::UI::SetMessageService(&boxes_);
}

// A machine that holds a request far within its time-outs (30 s by default) and its connections for
// a minute.
class StalledMachineTest : public MainFrameTest {
protected:
    StalledMachineTest() {
        stalled_.AddUser({"alice", "Alice", ""});
        fakemachine::ItemSpec item;
        item.guid = "doc1";
        item.document = "%PDF-1.4 and the rest of it";
        stalled_.AddItem("alice", item);
    }

    static fakemachine::MachineOptions Holding() {
        fakemachine::MachineOptions options;
        options.holdLimit = std::chrono::seconds(60);
        return options;
    }

    MFP Mfp() const { return MFP(boost::none, u"127.0.0.1", stalled_.HttpPort(), boost::none, false); }

    bool Asked(const std::string& route) const {
        const auto log = stalled_.Log();
        return std::any_of(log.begin(), log.end(), [&](const fakemachine::LogEntry& entry) { return entry.route == route; });
    }

    fakemachine::Machine stalled_{Holding()};
};

// Exit while a window waits for a stalled machine: the close cuts the request, the wait ends with
// its failure, and the close sequence, which waits for nested loops, runs to its end at once.
TEST_F(StalledMachineTest, ExitDuringAStalledDeviceWaitEndsAtOnce) {
    fakemachine::Script never;
    never.delay = std::chrono::seconds(60);
    stalled_.SetScript("GETUSERLIST", never);
    ASSERT_NE(Start(), nullptr);
    QElapsedTimer clock;
    QTimer exit;
    QObject::connect(&exit, &QTimer::timeout, [&] {
        if (clock.isValid() || !Asked("GETUSERLIST")) return;
        clock.start();
        frame_->OnCommand(Tessel::UI::MenuCommand::kExit);
    });
    bool failed = false;
    const int code = RunUntilClosed([&] {
        exit.start(10);
        try {
            Tessel::UI::RunWhileWaiting(nullptr, [this] { return Tessel::OB::GetUserList(Tessel::OB::Ombrel(Mfp())); });
        } catch (const Tessel::HTTP::Error&) {
            failed = true;
        }
    });
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    EXPECT_TRUE(failed);
    ASSERT_TRUE(clock.isValid());
    EXPECT_LT(clock.elapsed(), 10000) << "not the 30 s of the receive time-out";
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// Exit while the event dialog's preview has part of its document from a machine that then
// stalls: the close cuts the download and ends the dialog, and the program ends at once with 0,
// without a box and without the part of the document.
TEST_F(StalledMachineTest, ExitDuringAStalledPreviewEndsAtOnce) {
    fakemachine::Script stall;
    stall.stallAfter = 4;
    stalled_.SetScript("KVD=1", stall);
    ASSERT_NE(Start(), nullptr);
    popuptest::EventFields fields;
    fields.document = std::u16string(u"doc1");
    const std::string url =
        "http://127.0.0.1:" + std::to_string(stalled_.HttpPort()) + "/pcapp/tessel?KVD=6&UN=alice&DC=doc1";
    fields.thumbnail = std::u16string(url.begin(), url.end());
    const Tessel::MachineEvent::Event event(Mfp(), Tessel::MonitoredEntry::User(boost::none, u"alice",
                                                                                   Tessel::MonitoredEntry::Password()),
                                            popuptest::Property(fields));
    QElapsedTimer clock;
    QTimer watch;
    bool previewing = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!previewing) {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<Tessel::UI::EventDlg*>(window);
                if (!dialog || !dialog->isVisible()) continue;
                QTest::mouseClick(uitestkit::Find(dialog, 1067), Qt::LeftButton);
                previewing = true;
            }
        } else if (!clock.isValid() && Asked("KVD=1")) {
            clock.start();
            ::raise(SIGTERM);
        }
    });
    const int code = RunUntilClosed([&] {
        watch.start(10);
        Tessel::UI::EventDlg::ShowModal(nullptr, frame_->GetEntries(), BasicID<long>(1), BasicID<long>(1), event);
    });
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    ASSERT_TRUE(clock.isValid());
    EXPECT_LT(clock.elapsed(), 10000) << "not the 30 s of the receive time-out";
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 0);
    EXPECT_TRUE(boxes_.Boxes().empty());
    std::error_code none;
    for (std::filesystem::recursive_directory_iterator it(Tessel::GetAppTempFolder(), none), end; !none && it != end;
         it.increment(none))
        EXPECT_FALSE(it->is_regular_file()) << it->path();
}

// Exit while a machine search waits for answers, as the entry wizard searches (on a worker) and
// as the settings sheet's machine pick does (the search agent's own dialog): the close cuts the
// search, and the program ends at once instead of after the search time, without a box.
class MachineSearchTest : public MainFrameTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MachineSearchTest, ExitDuringAMachineSearchEndsAtOnce) {
    const bool pick = GetParam();
    searchtest::LoopbackSearch search(60);
    ASSERT_NE(Start(), nullptr);
    QElapsedTimer clock;
    QTimer exit;
    QObject::connect(&exit, &QTimer::timeout, [&] {
        if (clock.isValid() || search.responder.Requests().empty()) return;
        clock.start();
        frame_->OnCommand(Tessel::UI::MenuCommand::kExit);
    });
    bool picked = false;
    const int code = RunUntilClosed([&] {
        exit.start(10);
        Tessel::SearchAgent agent(nullptr, Tessel::SearchAgent::DefaultMachine(), Tessel::SearchAgent::Linked());
        if (pick) {
            picked = agent.Select();
        } else {
            EXPECT_THROW(Tessel::UI::RunWhileWaiting(nullptr, [agent]() mutable { return agent.Search(); }),
                         vantrel::communication_failure);
        }
    });
    EXPECT_EQ(code, Tessel::ExitCode::kSuccess);
    EXPECT_FALSE(picked) << "a cut pick picks nothing";
    ASSERT_TRUE(clock.isValid());
    EXPECT_LT(clock.elapsed(), 10000) << "not the 60 s of the search time";
    EXPECT_TRUE(boxes_.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(WorkerAndPick, MachineSearchTest, ::testing::Bool());

// Another instance holds the lock: 11, and that instance is asked to come forward.
TEST_F(MainFrameTest, ASecondStartActivatesTheFirstAndGives11) {
    apptest::FakeInstance first(apptest::FakeInstance::ReleasingAt(0));
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(application_->ExitInstance(0), Tessel::ExitCode::kBusy);
    exited_ = true;
    EXPECT_TRUE(testkit::WaitUntil([&] { return first.Activates() == 1; }));
    EXPECT_TRUE(tray_->events.empty());
}

// A start that fails after the engine ran stops it, saves nothing and frees the lock.
TEST_F(MainFrameTest, AFailedStartStopsWhatStartedAndSavesNothing) {
    apptest::StoreEntries({Named(u"127.0.0.1", machine_.HttpPort(), u"one")}, 0);
    const std::string stored = testkit::ReadFile(folders_.DataFile());
    Tessel::UI::TerminationSignals taken([] {});  // the frame's own cannot be made now
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(application_->ExitInstance(0), Tessel::ExitCode::kStartFailed);
    exited_ = true;
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(175)));
    EXPECT_EQ(testkit::ReadFile(folders_.DataFile()), stored);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
    EXPECT_EQ(tray_->events, (std::vector<std::string>{"show", "hide"}));
}

TEST_F(MainFrameTest, WithoutATrayItRunsAndSaysSoOnce) {
    tray_->available = false;
    testing::internal::CaptureStderr();
    ASSERT_NE(Start(), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testkit::Lines(said).size(), 1u) << said;
    EXPECT_NE(said.find("tray"), std::string::npos) << said;
    EXPECT_EQ(Exit(), Tessel::ExitCode::kSuccess);
}

}  // namespace
