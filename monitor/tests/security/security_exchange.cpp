// security_exchange PORT USER PASSWORD: the program's side of one full exchange with a machine on
// 127.0.0.1:PORT, run by tessel_security_tests with every debug log on: settings and the entry of
// USER are stored in XDG_DATA_HOME, the engine subscribes and fetches the feed, waits for one new
// event, downloads its document as the event dialog's preview does, stops (unsubscribing) and
// saves. Exit code 0 when every step happened; a line on standard error names the step that did
// not.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/EventDlg.h"
#include "Tessel/UI/EventDlgJobs.h"
#include "Tessel/config/Config.h"
#include "engine/engine_fixture.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using ID = Tessel::BasicID<long>;

int Failed(const char* step) {
    std::fprintf(stderr, "security_exchange: %s\n", step);
    return 1;
}

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

ID StoreEntry(std::uint16_t port, const std::string& user, const std::string& password) {
    Tessel::Serializer serializer;
    serializer.LoadWithRecovery();
    EntryManager& entries = serializer.GetEntryManager();
    EntryManager::Transaction transaction(entries);
    Config config;
    config.LogMax = 25;
    config.Interval = 3600000;  // signals only, after the first fetch
    config.Notice = true;
    config.NoticeVoice = false;
    config.EraseTime = 0;
    config.DeleteMsg = true;
    const MFP mfp(boost::none, u"127.0.0.1", port, OptionalPort(), false);
    const ID id = transaction.Append(EntryProperty(true, mfp, User(boost::none, Wide(user), Password(Wide(password))), config));
    transaction.Commit();
    serializer.Save();
    return id;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Failed("usage: security_exchange PORT USER PASSWORD");
    // Modes come from the program, not from a kind umask.
    ::umask(0);
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const std::string user = argv[2], password = argv[3];
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (!dataHome) return Failed("no XDG_DATA_HOME");
    const std::string home = dataHome;
    uitestkit::App();

    std::mutex openedLock;
    std::vector<std::string> opened;
    Tessel::System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) {
        std::lock_guard lock(openedLock);
        opened.push_back(arguments.back());
        return true;
    });
    Tessel::UI::SetJobTiming({std::chrono::milliseconds(20), 10, 120, 400});

    int result = 0;
    {
        enginefakes::EngineFixture fixture;
        // The data stay where the test looks, not in the fixture's folder that goes with it.
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        Tessel::Config::GetInstance().Load();
        const ID entry = StoreEntry(port, user, password);
        fixture.Start();

        // The test adds a document once the feed was fetched; the machine signals it.
        if (!fixture.Unread().WaitFor(1, std::chrono::seconds(60))) {
            result = Failed("no new event");
        } else {
            std::optional<Tessel::MachineEvent::Event> event;
            ID eventId(0);
            {
                const Tessel::ScopedLock<const EntryManager> lock(fixture.Entries());
                const auto& stored = fixture.Entries().GetEntryDB().GetEntry(entry);
                const auto log = stored.GetEventLog();
                const auto& first = log->GetEventList().front();
                eventId = first.GetID();
                event.emplace(stored.GetProperty().GetMFP(), stored.GetProperty().GetUser(), first.GetProperty());
            }
            auto pimpl = Tessel::UI::EventDlg::MakePimpl(*event, &fixture.Entries(), entry, eventId);
            Tessel::UI::EventDlg::DownloadThumbnail(*pimpl);
            auto* dialog = new Tessel::UI::EventDlg(pimpl);
            dialog->show();
            QTest::mouseClick(uitestkit::Find(dialog, Tessel::UI::EventDlg::kPreview), Qt::LeftButton);
            const bool previewed = uitestkit::PumpUntil(
                [&] {
                    std::lock_guard lock(openedLock);
                    return !opened.empty() && Tessel::UI::RunningEventDlgJobs() == 0;
                },
                std::chrono::seconds(60));
            delete dialog;
            uitestkit::Pump(std::chrono::milliseconds(20));
            if (!previewed) result = Failed("no preview");
        }
        fixture.Close();
    }
    Tessel::System::SetOpener({});
    return result;
}
