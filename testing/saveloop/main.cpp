// saveloop: loads data.dat from the per-user data folder (XDG_DATA_HOME), then changes the model
// and saves it, again and again, until it is killed. The model's generation is the database's
// next identifier, and every machine name says "generation <n>", so that a reader can tell that a
// file holds one whole generation. Prints "loaded <n>" after the load and "saved <n>" after each
// save has returned. A load that fails prints "load failed: <what>" and ends with 2, a save that
// fails "save failed: <what>" and ends with 3.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/RSS/EventTime.h"

namespace {

using namespace Tessel::MonitoredEntry;
using ID = Tessel::BasicID<long>;

constexpr int kEntries = 3;
constexpr int kEvents = 25;

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Large enough that a save takes a while: full event logs.
std::shared_ptr<EventLog> FullLog(int entry) {
    auto log = std::make_shared<EventLog>(kEvents);
    for (int n = 0; n < kEvents; ++n) {
        const std::u16string number = Wide(std::to_string(entry * 1000 + n));
        using Text = boost::optional<std::u16string>;
        log->Append(EventProperty(u"Fax", u"1", "fax", u"1", u"Received document " + number + u" <&>",
                                  Text(u"http://127.0.0.1/pcapp/tessel?KVD=6&UN=alice&DC=" + number),
                                  boost::none, Text(u"From: front desk\nPages: 3\n"), "table", Text(number),
                                  Tessel::RSS::EventTime("Tue, 06 Jan 2009 01:02:03 GMT")));
    }
    return log;
}

EntryDB::State Generation(long generation, const std::vector<std::shared_ptr<EventLog>>& logs) {
    EntryDB::State state{ID(generation), {}};
    Config config;
    config.LogMax = kEvents;
    config.Interval = 60000;
    for (int i = 0; i < kEntries; ++i) {
        const MFP mfp(u"generation " + Wide(std::to_string(generation)), u"127.0.0.1", 80, boost::none,
                      false);
        auto entry = std::make_shared<Entry>(
            ID(i),
            EntryProperty(true, mfp, User(boost::none, u"user" + Wide(std::to_string(i)), Password(u"pw")),
                          config));
        entry->SetEventLog(logs[static_cast<std::size_t>(i)]);
        state.EntryList.push_back(entry);
    }
    return state;
}

}  // namespace

int main() {
    Tessel::Serializer serializer;
    try {
        serializer.Load();
    } catch (const std::exception& error) {
        std::printf("load failed: %s\n", error.what());
        return 2;
    }
    long generation = serializer.GetEntryManager().GetEntryDB().GetNextID().Value();
    std::printf("loaded %ld\n", generation);
    std::fflush(stdout);
    std::vector<std::shared_ptr<EventLog>> logs;
    for (int i = 0; i < kEntries; ++i)
        logs.push_back(FullLog(i));
    for (;;) {
        EntryDB::State state = Generation(++generation, logs);
        serializer.GetEntryManager().GetEntryDB().SwapState(state);
        try {
            serializer.Save();
        } catch (const std::exception& error) {
            std::printf("save failed: %s\n", error.what());
            return 3;
        }
        std::printf("saved %ld\n", generation);
        std::fflush(stdout);
    }
}
