#pragma once

// The entry manager dialog's and the wizard's tests: the program's configuration in a private data
// folder, short device time-outs, a scripted search agent, the recording opener and message
// service, and reading entries back.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QTest>

#include "../entry_test_support.h"
#include "../model_test_support.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/System/System.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/Utility/SearchAgent.h"
#include "Tessel/config/AppFolders.h"
#include "Tessel/config/Config.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/OBConfig.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace entrymanagertest {

using namespace std::chrono_literals;
using Tessel::BasicID;
using Tessel::MonitoredEntry::EntryManager;
using Tessel::MonitoredEntry::EntryProperty;
using Key = BasicID<long>;

inline QString Text(std::uint32_t id) {
    return QString::fromStdU16String(Tessel::UI::LoadText(id));
}

// Every device request: 2 s to connect, send and receive, one attempt.
inline void SetShortRecords() {
    Tessel::OB::Config records;
    for (std::size_t kind = 0; kind < Tessel::OB::kRequestKindCount; ++kind)
        records.Set(static_cast<Tessel::OB::RequestKind>(kind), {2000, 0, 2000, 2000});
    records.SetCurrent();
}

// Loads the process-wide configuration from config.dat in the current data folder: the defaults,
// with `changes` ("KEY" -> value) written over them.
inline void LoadConfig(const std::map<std::string, std::string>& changes = {}) {
    Tessel::Config& config = Tessel::Config::GetInstance();
    std::filesystem::create_directories(Tessel::GetAppDataFolder());
    config.Remove();
    config.Load();
    const std::filesystem::path file = std::filesystem::path(Tessel::GetAppDataFolder()) / "config.dat";
    std::ifstream in(file);
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
        const std::string key = line.substr(0, line.find(" = "));
        const auto change = changes.find(key);
        out << (change == changes.end() ? line : key + " = " + change->second) << '\n';
    }
    in.close();
    std::ofstream(file, std::ios::trunc) << out.str();
    config.Load();
}

// The search agent's list function, scripted: the machines found, or a failure status.
struct Agent {
    std::vector<tagSCLMFPADDRW> found;
    std::int32_t failure = 0;  // the status of a null list, when not 0
    std::vector<std::int32_t> flags;
};
inline Agent g_agent;
inline std::mutex g_agentMutex;  // the list runs on a worker of the wait

inline std::int32_t AgentGet(void*, tagSCLMFPADDRW*, std::int32_t, std::int32_t, std::int32_t* status) {
    *status = 1;
    return 0;
}
inline tagSCLMFPADDRW* AgentList(void*, std::int32_t flag, std::int32_t* count, std::int32_t* status) {
    std::lock_guard lock(g_agentMutex);
    g_agent.flags.push_back(flag);
    *count = 0;
    if (g_agent.failure || g_agent.found.empty()) {
        *status = g_agent.failure ? g_agent.failure : 1;
        return nullptr;
    }
    auto* list = new tagSCLMFPADDRW[g_agent.found.size()];
    std::copy(g_agent.found.begin(), g_agent.found.end(), list);
    *count = static_cast<std::int32_t>(g_agent.found.size());
    *status = 0;
    return list;
}
inline void AgentFree(tagSCLMFPADDRW* list) {
    delete[] list;
}
inline const Tessel::SearchAgent::Library kAgent{&AgentGet, &AgentList, &AgentFree};

inline tagSCLMFPADDRW Record(std::u16string_view ipv4, std::u16string_view name, std::uint16_t http,
                             std::uint16_t https) {
    tagSCLMFPADDRW record{};
    std::copy(ipv4.begin(), ipv4.end(), record.IPv4Address);
    std::copy(name.begin(), name.end(), record.MachineName);
    record.HTTPPort = http;
    record.HTTPSPort = https;
    return record;
}

// Records what the program would open in the browser.
class RecordingOpener {
public:
    RecordingOpener() {
        Tessel::System::SetOpener([this](const std::vector<std::string>& arguments, const std::string&) {
            std::lock_guard lock(mutex_);
            opened_.push_back(arguments.size() > 1 ? arguments[1] : std::string());
            return true;
        });
    }
    ~RecordingOpener() { Tessel::System::SetOpener({}); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    std::vector<std::string> Opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

inline std::vector<EntryProperty> Entries(const EntryManager& manager) {
    std::vector<EntryProperty> entries;
    const Tessel::ScopedLock<const EntryManager> lock(manager);
    const auto all = manager.SearchAll();
    for (const auto& entry : *all) entries.push_back(entry.GetProperty());
    return entries;
}

inline Key Append(EntryManager& manager, const EntryProperty& property) {
    EntryManager::Transaction transaction(manager);
    const Key id = transaction.Append(property);
    transaction.Commit();
    return id;
}

// Replaces an edit's text as a user does: ASCII typed key by key, anything else pasted.
inline void Type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        QTest::keyClicks(edit, text);
    } else {
        edit->insert(text);
    }
}

// Scripts and machines of tests.
inline fakemachine::Script Closed() {
    fakemachine::Script script;
    script.closeWithoutReply = true;
    return script;
}
inline fakemachine::Script Delayed(std::chrono::milliseconds delay) {
    fakemachine::Script script;
    script.delay = delay;
    return script;
}
inline fakemachine::MachineOptions At(const std::string& address) {
    fakemachine::MachineOptions options;
    options.address = address;
    return options;
}

inline std::size_t Count(const fakemachine::Machine& machine, const std::string& route) {
    std::size_t count = 0;
    for (const auto& entry : machine.Log())
        if (entry.route == route) ++count;
    return count;
}

}  // namespace entrymanagertest
