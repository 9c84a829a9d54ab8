// obxscoutagent.so through its exports, with an offscreen QApplication where a test needs one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <clocale>
#include <functional>
#include <thread>

#include "elfsyms/elfsyms.h"
#include "platform/cancel.h"
#include "platform/last_error.h"
#include "responder.h"
#include "scout_test_support.h"
#include "scoutagent.h"
#include "scoutagent_ordinals.h"

namespace {

using namespace scout_test;
using searchresponder::Machine;

// Builds one QApplication on first use and keeps it for the rest of the process; it is never
// deleted, so every test after the first shares it. argc and argv are static because QApplication
// keeps references to them for as long as it lives.
QApplication& App() {
    static int argc = 1;
    static char name[] = "obxscoutagent_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* made = new QApplication(argc, argv);
        // Constructing QApplication on Unix takes the locale from the environment, so LC_NUMERIC
        // is put back to "C" right after it.
        std::setlocale(LC_NUMERIC, "C");
        return made;
    }();
    return *app;
}

std::string Narrow(const char16_t* text, std::size_t capacity) {
    std::string narrow;
    for (std::size_t i = 0; i < capacity && text[i]; ++i)
        narrow += static_cast<char>(text[i]);
    return narrow;
}

class Agent : public ::testing::Test {
protected:
    // Members are built in declaration order, not in the order listed here. runtime_, data_,
    // local_ and responder_ are declared before the ScopedEnv members, so they exist when those
    // members read them. Moving those declarations below the ScopedEnv members would hand unbuilt
    // values to the environment.
    Agent()
        : responder_(searchresponder::UniqueLoopbackAddress(), 0),
          runtimeEnv_("XDG_RUNTIME_DIR", runtime_.Path().string()),
          localEnv_("OBXSCOUT_LOCAL_ADDRESS", local_),
          broadcastEnv_("OBXSCOUT_BROADCAST_ADDRESS", responder_.Address()),
          iniEnv_("OBXSCOUTAGENT_INI", (data_ / "obxscoutagent.ini").string()) {
        // A one-second receive time keeps each search in these tests short; tests that must tell a
        // cut search from one that ran its full time raise it to 60.
        SetReceiveTimeout(1);
    }

    // Two machines: 127.10.10.10 "Beta" and 127.20.1.9 "Alpha", which sorts first.
    void TwoMachines() {
        responder_.SetScript(
            {Machine{"127.10.10.10", searchresponder::MachineReply("127.10.10.10", "Beta", 8080, 0), 1},
             Machine{"127.20.1.9", searchresponder::MachineReply("127.20.1.9", "Alpha"), 1}});
    }

    // The same four variables the fixture sets in this process, written as NAME=value strings for
    // a child process. This way agentprobe uses the same responder, runtime folder and ini.
    std::vector<std::string> Environment() const {
        return {"XDG_RUNTIME_DIR=" + runtime_.Path().string(), "OBXSCOUT_LOCAL_ADDRESS=" + local_,
                "OBXSCOUT_BROADCAST_ADDRESS=" + responder_.Address(),
                "OBXSCOUTAGENT_INI=" + (data_ / "obxscoutagent.ini").string()};
    }
    // Runs agentprobe from `folder` with one word, expects exit code 0 and returns what it
    // printed. `folder` is the bin folder unless a test installed its own copy elsewhere.
    std::string Probe(const std::string& what, const std::filesystem::path& folder = BinFolder()) const {
        Child child(folder / "agentprobe", {what}, Environment());
        EXPECT_EQ(child.Wait(), 0);
        return child.Output();
    }

    std::filesystem::path PickFile() const { return runtime_ / "obxscoutagent.pick"; }

    void SetReceiveTimeout(int seconds) {
        // Rewrites the agent's ini with the responder's port and the given receive time.
        // TheCallersCancellerCutsTheSearch relies on a later search picking up the new time.
        WriteFile(data_ / "obxscoutagent.ini", searchresponder::AgentIni(responder_.Port(), seconds));
    }

    TempDir runtime_, data_;
    std::string local_ = searchresponder::UniqueLoopbackAddress();
    searchresponder::Responder responder_;
    ScopedEnv runtimeEnv_, localEnv_, broadcastEnv_, iniEnv_;
};

// The library must export the names in the ordinal table and nothing else; one extra export or one
// missing export makes the two sets differ.
TEST_F(Agent, ExportsExactlyTheOrdinalTable) {
    std::set<std::string> names;
    for (const platform::Ordinal& row : scoutagent::kOrdinals)
        names.insert(row.name);
    EXPECT_EQ(testing_tools::DynamicExports(BinFolder() / scoutagent::kLibraryName), names);
}

// Flag 0 sends a request, and the results come back sorted, so Alpha is first though Beta is
// scripted first. Flag 1 returns this process's last search without sending, which is why both
// machines come back from an empty script. A flag-0 search that nobody answers gives null, count 0
// and status 1, which is distinct from a failed search.
TEST_F(Agent, FlagZeroSearchesAndFlagOneGivesTheLastSearch) {
    TwoMachines();
    std::int32_t count = -1, status = -1;
    tagSCLMFPADDRW* list = SCLGetMfpAddrListW(nullptr, 0, &count, &status);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Narrow(list[0].IPv4Address, 16), "127.20.1.9");
    EXPECT_EQ(Narrow(list[0].MachineName, 44), "Alpha");
    EXPECT_EQ(Narrow(list[1].IPv4Address, 16), "127.10.10.10");
    EXPECT_EQ(Narrow(list[1].NetBIOSName, 16), "NB-Beta");
    EXPECT_EQ(list[1].HTTPPort, 8080);
    EXPECT_EQ(list[1].HTTPSPort, 0);
    SCLFreeMfpAddrListW(list);

    responder_.SetScript({});
    list = SCLGetMfpAddrListW(nullptr, 1, &count, &status);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Narrow(list[0].MachineName, 44), "Alpha");
    SCLFreeMfpAddrListW(list);
    EXPECT_EQ(responder_.Requests().size(), 1u) << "flag 1 does not search again";

    list = SCLGetMfpAddrListW(nullptr, 0, &count, &status);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, 1) << "none found";
    EXPECT_EQ(responder_.Requests().size(), 2u);
}

// agentprobe is a fresh process with no last search of its own, so its flag-1 call searches once
// and prints both addresses in sorted order.
TEST_F(Agent, FlagOneSearchesFirstWhenThisProcessHasNotSearched) {
    TwoMachines();
    EXPECT_EQ(Probe("list1"), "count=2 status=0 error=0 127.20.1.9 127.10.10.10\n");
    EXPECT_EQ(responder_.Requests().size(), 1u);
}

// An unusable broadcast address makes the search itself fail: no list, count 0 and status 2.
TEST_F(Agent, AFailedSearchGivesStatusTwo) {
    ScopedEnv bad("OBXSCOUT_BROADCAST_ADDRESS", "nowhere");
    std::int32_t count = -1, status = -1;
    EXPECT_EQ(SCLGetMfpAddrListW(nullptr, 0, &count, &status), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(status, 2);
}

// The copied folder holds neither obxxpars.so nor obxcodec.so. Status 4 with last error 126 is the
// not-loaded case listed on CUDPXmlCom's constructor.
TEST_F(Agent, WithoutTheXmlLibraryTheStatusIsFourWithTheLoadersError) {
    TempDir folder;
    Install(folder.Path(), {"agentprobe", "obxscoutagent.so", "libobxlasterror.so", "libobxcancel.so"});
    WriteFile(folder / "obxscoutagent.log", "");
    EXPECT_EQ(Probe("list0", folder.Path()), "count=0 status=4 error=126\n");
    const std::string log = WithoutStamps(ReadFile(folder / "obxscoutagent.log"));
    EXPECT_EQ(log.substr(0, 15), "\r\n ==========  ") << "its own log beside the library";
    EXPECT_NE(log.find("udpxml(227) : Process Error\r\nMessage: obxxpars.so\r\n"), std::string::npos) << log;
}

// A null count or status pointer is refused with a null list or 0 before anything is written, so
// the -7 sentinels and the record's port 1234 survive.
TEST_F(Agent, BadArgumentsAreRefusedWithoutWritingAnything) {
    std::int32_t count = -7, status = -7;
    tagSCLMFPADDRW record{};
    record.HTTPPort = 1234;
    EXPECT_EQ(SCLGetMfpAddrListW(nullptr, 0, nullptr, &status), nullptr);
    EXPECT_EQ(SCLGetMfpAddrListW(nullptr, 0, &count, nullptr), nullptr);
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, nullptr, 1, 0, &status), 0);
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 1, 0, nullptr), 0);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(status, -7);
    EXPECT_EQ(record.HTTPPort, 1234);

    // Flags other than 0 and 1 still write status 4 and set last error 87. The last error is
    // cleared first so the check sees this call's value and not one left over.
    for (std::int32_t flag : {-1, 2}) {
        platform::SetLastError(0);
        EXPECT_EQ(SCLGetMfpAddrListW(nullptr, flag, &count, &status), nullptr);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(platform::GetLastError(), 87u);
    }
    // Modes 0 and 3 are refused the same way.
    for (std::int32_t mode : {0, 3}) {
        platform::SetLastError(0);
        EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, mode, 0, &status), 0);
        EXPECT_EQ(status, 4);
        EXPECT_EQ(platform::GetLastError(), 87u);
    }
    // Freeing null is allowed. None of the refused calls sent a request.
    SCLFreeMfpAddrListW(nullptr);
    EXPECT_TRUE(responder_.Requests().empty());
}

// agentprobe has no QApplication, so mode 2 is refused there. Here, with App() made, a call from a
// thread other than the GUI thread is refused the same way.
TEST_F(Agent, ModeTwoNeedsTheGuiThreadOfAQApplication) {
    EXPECT_EQ(Probe("mode2"), "ok=0 status=4 error=87 ipv4= name= http=0 https=0\n") << "no QApplication";
    App();
    std::int32_t ok = -1, status = -1;
    std::uint32_t error = 0;
    std::thread([&] {
        tagSCLMFPADDRW record{};
        ok = SCLGetMfpAddrW(nullptr, &record, 2, 0, &status);
        error = platform::GetLastError();
    }).join();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(error, 87u);
}

// Waits on the GUI thread for the search dialog to have finished its search, then acts on it.
void WhenTheDialogHasSearched(std::function<void(QDialog&, QTreeWidget&)> act) {
    // The dialog is shown inside SCLGetMfpAddrW, which does not return until the dialog closes.
    // The test can therefore act on it only from events that run during that call, so a timer
    // owned by the application polls every 20 ms.
    auto* timer = new QTimer(&App());
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || dialog->objectName() != "IDD_MFPSEARCH" || !dialog->isVisible()) continue;
            auto* again = dialog->findChild<QPushButton*>("IDC_RESEARCH");
            auto* list = dialog->findChild<QTreeWidget*>("IDC_MFPLIST");
            // A disabled IDC_RESEARCH button means the search is still running. The slot returns
            // and tries again on the next tick rather than acting on a list that is not filled
            // yet.
            if (!again || !list || !again->isEnabled()) return;
            // The timer is stopped before acting so it cannot fire again while act runs.
            // deleteLater is used because this slot is still running on the timer.
            timer->stop();
            timer->deleteLater();
            act(*dialog, *list);
            return;
        }
    });
    timer->start(20);
}

// Row 0 shows Alpha by name and column 1 holds the address. Choosing row 1 and pressing OK picks
// Beta, so the call returns 1 with status 0.
TEST_F(Agent, TheDialogPicksAMachineThatAnotherProcessThenReads) {
    App();
    TwoMachines();
    QWidget owner;
    WhenTheDialogHasSearched([](QDialog& dialog, QTreeWidget& list) {
        ASSERT_EQ(list.topLevelItemCount(), 2);
        EXPECT_EQ(list.topLevelItem(0)->text(0), "Alpha");
        EXPECT_EQ(list.topLevelItem(1)->text(1), "127.10.10.10");
        list.setCurrentItem(list.topLevelItem(1));
        dialog.findChild<QPushButton*>("IDOK")->click();
    });
    tagSCLMFPADDRW record{};
    std::int32_t status = -1;
    EXPECT_EQ(SCLGetMfpAddrW(&owner, &record, 2, 0, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Narrow(record.MachineName, 44), "Beta");

    struct stat info {};
    // The kept pick must be 276 bytes long and readable and writable by its owner only.
    ASSERT_EQ(::stat(PickFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 276);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    tagSCLMFPADDRW copy{};
    // Mode 1 reads the kept pick back byte for byte equal to what mode 2 filled. agentprobe reads
    // the same pick from another process.
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &copy, 1, 0, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::memcmp(&copy, &record, sizeof copy), 0);
    EXPECT_EQ(Probe("pick"), "ok=1 status=0 error=0 ipv4=127.10.10.10 name=Beta http=8080 https=0\n");

    // A double-click picks too, and the list search counts as this process's last search.
    WhenTheDialogHasSearched([](QDialog&, QTreeWidget& list) {
        list.setCurrentItem(list.topLevelItem(0));
        emit list.itemDoubleClicked(list.topLevelItem(0), 0);
    });
    EXPECT_EQ(SCLGetMfpAddrW(&owner, &record, 2, 0, &status), 1);
    EXPECT_EQ(Narrow(record.MachineName, 44), "Alpha");
    EXPECT_EQ(Probe("pick"), "ok=1 status=0 error=0 ipv4=127.20.1.9 name=Alpha http=80 https=443\n");

    std::int32_t count = -1;
    SCLFreeMfpAddrListW(SCLGetMfpAddrListW(nullptr, 1, &count, &status));
    EXPECT_EQ(count, 2);
    // Each dialog sent one request. The flag-1 call returned the second dialog's results without a
    // third request.
    EXPECT_EQ(responder_.Requests().size(), 2u) << "flag 1 gave the dialog's search";
}

// IDC_RESEARCH with an empty script leaves the list empty and OK disabled. Cancel then returns 0
// with status 0 and keeps no pick file, and mode 1 reports status 1. The two requests are the
// first search and the research.
TEST_F(Agent, TheDialogSearchesAgainOnItsButtonAndCancellingPicksNothing) {
    App();
    TwoMachines();
    WhenTheDialogHasSearched([this](QDialog& dialog, QTreeWidget& list) {
        EXPECT_EQ(list.topLevelItemCount(), 2);
        responder_.SetScript({});
        dialog.findChild<QPushButton*>("IDC_RESEARCH")->click();  // returns once searched
        EXPECT_EQ(list.topLevelItemCount(), 0);
        EXPECT_FALSE(dialog.findChild<QPushButton*>("IDOK")->isEnabled());
        dialog.findChild<QPushButton*>("IDCANCEL")->click();
    });
    tagSCLMFPADDRW record{};
    std::int32_t status = -1;
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 2, 0, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(std::filesystem::exists(PickFile()));
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 1, 0, &status), 0);
    EXPECT_EQ(status, 1) << "no pick";
    EXPECT_EQ(responder_.Requests().size(), 2u);
}

// Nothing acts on the dialog here. The failed search must close the dialog by itself, or
// SCLGetMfpAddrW would never return; the call gives 0 with status 2.
TEST_F(Agent, AFailedSearchClosesTheDialog) {
    App();
    ScopedEnv bad("OBXSCOUT_LOCAL_ADDRESS", "nowhere");
    tagSCLMFPADDRW record{};
    std::int32_t status = -1;
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 2, 0, &status), 0);
    EXPECT_EQ(status, 2);
}

// A directory in the pick file's place makes keeping the pick fail after OK. This is reported as
// status 4 with the last error set, not as a cancel.
TEST_F(Agent, APickThatCannotBeKeptIsASystemFailure) {
    App();
    TwoMachines();
    std::filesystem::create_directory(PickFile());
    WhenTheDialogHasSearched([](QDialog& dialog, QTreeWidget& list) {
        list.setCurrentItem(list.topLevelItem(0));
        dialog.findChild<QPushButton*>("IDOK")->click();
    });
    tagSCLMFPADDRW record{};
    std::int32_t status = -1;
    platform::SetLastError(0);
    EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 2, 0, &status), 0);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(platform::GetLastError(), 267u) << "EISDIR";
}

// Only a file of exactly one record's size with a terminated NetBIOS field is accepted. A file one
// byte short, one byte over, or with that field unterminated gives 0 and status 1 and leaves the
// record untouched, so its IPv4 text stays empty.
TEST_F(Agent, APickFileOfTheWrongShapeIsNoPick) {
    tagSCLMFPADDRW whole{};
    const std::u16string ipv4 = u"127.0.0.9";
    std::copy(ipv4.begin(), ipv4.end(), whole.IPv4Address);
    std::string bytes(reinterpret_cast<const char*>(&whole), sizeof whole);
    std::string unterminated = bytes;
    std::fill_n(unterminated.begin() + 200, 32, 'A');  // the NetBIOS field without its NUL

    const std::pair<std::string, std::int32_t> cases[] = {
        {bytes.substr(0, 275), 0}, {bytes + "x", 0}, {unterminated, 0}, {bytes, 1}};
    for (const auto& [file, ok] : cases) {
        WriteFile(PickFile(), file);
        tagSCLMFPADDRW record{};
        std::int32_t status = -1;
        EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 1, 0, &status), ok);
        EXPECT_EQ(status, ok ? 0 : 1);
        EXPECT_EQ(Narrow(record.IPv4Address, 16), ok ? "127.0.0.9" : "");
    }
}

// The counting timer belongs to this thread. A nonzero count after the call shows that the GUI
// event loop kept running while the search waited for answers.
TEST_F(Agent, TheGuiThreadKeepsRunningWhileASearchRuns) {
    App();
    TwoMachines();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    std::int32_t count = -1, status = -1;
    tagSCLMFPADDRW* list = SCLGetMfpAddrListW(nullptr, 0, &count, &status);
    EXPECT_EQ(count, 2);
    SCLFreeMfpAddrListW(list);
    EXPECT_GT(ticks, 0) << "the timer fired while the search ran";
}

// The caller's canceller cuts the search's wait for answers: the search fails at once, and what
// answered before the cut does not become the last search. One cancelled before sends nothing.
TEST_F(Agent, TheCallersCancellerCutsTheSearch) {
    TwoMachines();
    // With a 60-second receive time, the 30-second bound below tells a cut wait from one that ran
    // to its end.
    SetReceiveTimeout(60);
    const auto canceller = platform::Canceller::Make();
    std::int32_t count = -1, status = -1;
    tagSCLMFPADDRW* list = nullptr;
    const auto start = std::chrono::steady_clock::now();
    std::thread searching([&] {
        // CancelScope ties the canceller to the searching thread for this call.
        const platform::CancelScope scope(canceller);
        list = SCLGetMfpAddrListW(nullptr, 0, &count, &status);
    });
    // The test cancels only after the request has gone out, so the cancel cuts the wait for
    // answers and not the sending.
    EXPECT_TRUE(responder_.WaitForRequests(1, std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the answers arrive meanwhile
    canceller->Cancel();
    searching.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "not the search time";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(count, 0);

    // The canceller is already cancelled, so this search fails with status 2 before sending
    // anything.
    std::thread([&] {
        const platform::CancelScope scope(canceller);
        list = SCLGetMfpAddrListW(nullptr, 0, &count, &status);
    }).join();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(responder_.Requests().size(), 1u) << "the cancelled caller's search sent nothing";

    // The receive time goes back to one second so the flag-1 call, which must search because the
    // cut search was not kept, finishes quickly.
    SetReceiveTimeout(1);
    SCLFreeMfpAddrListW(SCLGetMfpAddrListW(nullptr, 1, &count, &status));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(responder_.Requests().size(), 2u) << "flag 1 searched: the cut search was not kept";
}

// The application's exit ends the wait of a search on its GUI thread, and so does the search
// dialog's closing by its owner (a program that is ending rejects its modal dialogs): neither
// waits for the search time, and a cut dialog picks nothing.
TEST_F(Agent, TheApplicationsExitOrTheDialogsCloseCutsASearchOnTheGuiThread) {
    App();
    TwoMachines();
    SetReceiveTimeout(60);
    // The three ways a search on the GUI thread can be cut, tried in turn within one process.
    enum class Cut { ListByExit, DialogByExit, DialogByReject };
    for (const Cut cut : {Cut::ListByExit, Cut::DialogByExit, Cut::DialogByReject}) {
        SCOPED_TRACE(static_cast<int>(cut));
        // The request count taken before this round lets the timer act only after this round's
        // request has reached the responder, that is, while the search waits for answers.
        const std::size_t before = responder_.Requests().size();
        QTimer exit;
        QObject::connect(&exit, &QTimer::timeout, [&] {
            if (responder_.Requests().size() == before) return;
            exit.stop();
            if (cut != Cut::DialogByReject) {
                QCoreApplication::exit(0);
                return;
            }
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                if (dialog && dialog->objectName() == "IDD_MFPSEARCH" && dialog->isVisible()) dialog->reject();
            }
        });
        exit.start(10);
        const auto start = std::chrono::steady_clock::now();
        std::int32_t status = -1;
        // A cut list search counts as a failure with status 2; a cut dialog returns 0 with status
        // 0 and keeps no pick.
        if (cut == Cut::ListByExit) {
            std::int32_t count = -1;
            EXPECT_EQ(SCLGetMfpAddrListW(nullptr, 0, &count, &status), nullptr);
            EXPECT_EQ(status, 2);
        } else {
            tagSCLMFPADDRW record{};
            EXPECT_EQ(SCLGetMfpAddrW(nullptr, &record, 2, 0, &status), 0);
            EXPECT_EQ(status, 0) << "cancelled, not failed";
            EXPECT_FALSE(std::filesystem::exists(PickFile()));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "not the search time";
        // The timer stopped itself, which shows it acted before the call returned.
        EXPECT_FALSE(exit.isActive());
        if (cut != Cut::DialogByReject) {
            // Loops refuse to run after an exit until the application's own loop has run again.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
}

}  // namespace
