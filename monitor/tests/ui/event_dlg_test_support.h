#pragma once

// The event dialog's tests: a fake machine with a user and documents, an entry of it with logged
// events, dialogs opened around their prepared part, and a recording save file dialog.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include "../model_test_support.h"
#include "../popup_test_support.h"
#include "Tessel/MachineEvent/Event.h"
#include "Tessel/UI/EventDlg.h"
#include "Tessel/UI/EventDlgJobs.h"
#include "Tessel/config/OBConfig.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace eventdlgtest {

using namespace std::chrono_literals;
using namespace popuptest;
using Tessel::UI::EventDlg;

// A JPEG of the given size: a gradient with a frame, so that a person sees its scaling.
inline std::string Jpeg(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(40, 90, 160));
    gradient.setColorAt(1, QColor(230, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 4));
    painter.drawRect(image.rect().adjusted(2, 2, -3, -3));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes.toStdString();
}

// Answers the save job from a script: a path, or a cancel.
class RecordingFileDialogs : public Tessel::UI::SaveFileDialogService {
public:
    RecordingFileDialogs() : previous_(Tessel::UI::SetSaveFileDialogService(this)) {}
    ~RecordingFileDialogs() override { Tessel::UI::SetSaveFileDialogService(previous_); }

    void Open(QWidget* parent, const QString& filter, const QString& defaultSuffix, Answer answer) override {
        opens.push_back({parent, filter, defaultSuffix});
        answer(path);
    }

    struct Request {
        QWidget* parent;
        QString filter, suffix;
    };
    std::vector<Request> opens;
    std::optional<QString> path;

private:
    Tessel::UI::SaveFileDialogService* previous_;
};

// Every request's time-outs short, but those of `slow` far beyond any test's bound: a stalled request
// of that kind then never ends by its time-out.
inline void InstallTimeouts(std::optional<Tessel::OB::RequestKind> slow = std::nullopt) {
    Tessel::OB::Config config;
    const Tessel::HTTP::Timeout timeout{2000, 0, 5000, 5000};
    for (std::size_t kind = 0; kind < Tessel::OB::kRequestKindCount; ++kind)
        config.Set(static_cast<Tessel::OB::RequestKind>(kind), timeout);
    if (slow) config.Set(*slow, Tessel::HTTP::Timeout{2000, 0, 30000, 60000});
    config.SetCurrent();
}

class Fixture : public uitestkit::Test {
protected:
    Fixture() {
        entrytest::SetLimits();
        InstallTimeouts();
        // Jobs pace fast; OnOK waits at most a few seconds.
        Tessel::UI::SetJobTiming({5ms, 10, 120, 400});
        machine_.AddUser({"alice", "Alice", "secret"});
        entry_ = AddEntry(entries_, Mfp(),
                          Tessel::MonitoredEntry::User(std::u16string(u"Alice Example"), u"alice", Password(u"secret")),
                          Config());
    }

    ~Fixture() override {
        for (auto& dialog : dialogs_)
            if (dialog) delete dialog.data();
        // The jobs end before the machine and the entries go.
        testkit::WaitUntil([] { return Tessel::UI::RunningEventDlgJobs() == 0; });
        uitestkit::Pump(20ms);
        Tessel::UI::SetJobTiming({});
    }

    static Tessel::MonitoredEntry::Config Config() {
        Tessel::MonitoredEntry::Config config = entrytest::ValidConfig();
        config.EraseTime = 0;
        return config;
    }

    Tessel::MonitoredEntry::MFP Mfp(Text name = boost::none) const {
        return Tessel::MonitoredEntry::MFP(name, u"127.0.0.1", machine_.HttpPort(), boost::none, false);
    }

    // Changes the entry's settings in one commit.
    template <class Change>
    void ChangeConfig(Change change) {
        ASSERT_TRUE(Tessel::MonitoredEntry::ChangeEntryProperty(
            entries_, entry_, [&change](Tessel::MonitoredEntry::EntryProperty& property) {
                auto config = property.GetConfig();
                change(config);
                property.SetConfig(config);
            }));
    }

    // The machine's address of the voice of item `guid`.
    std::u16string VoiceUrl(const std::string& guid) const {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/voice/" + guid + ".wav";
        return std::u16string(url.begin(), url.end());
    }

    // A document on the machine, and the event fields that point at it.
    EventFields Document(fakemachine::ItemSpec item = {}) {
        if (item.guid.empty()) item.guid = "doc" + std::to_string(++documents_);
        if (item.thumbnailBytes.empty()) item.thumbnailBytes = Jpeg(600, 200);
        machine_.AddItem("alice", item);
        EventFields fields;
        fields.info = u"document " + std::u16string(item.guid.begin(), item.guid.end());
        fields.document = std::u16string(item.guid.begin(), item.guid.end());
        const std::string url = "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) +
                                "/pcapp/tessel?KVD=6&UN=alice&DC=" + item.guid;
        fields.thumbnail = std::u16string(url.begin(), url.end());
        return fields;
    }

    // Logs the event for the entry, prepares the dialog's part as an opener does, and builds it.
    template <class Dialog = EventDlg>
    Dialog* Open(const EventFields& fields, bool show = true) {
        const EventProperty property = Property(fields);
        const ID event = LogEvent(entries_, entry_, property);
        return OpenLogged<Dialog>(property, event, show);
    }

    template <class Dialog = EventDlg>
    Dialog* OpenLogged(const EventProperty& property, ID event, bool show = true) {
        // The entry's machine and user; the fixture's own when the entry is gone.
        MFP mfp = Mfp();
        Tessel::MonitoredEntry::User user(boost::none, u"alice", Password(u"secret"));
        {
            const Tessel::ScopedLock<const EntryManager> lock(entries_);
            if (entries_.GetEntryDB().Exists(entry_)) {
                const auto& entry = entries_.GetEntryDB().GetEntry(entry_).GetProperty();
                mfp = entry.GetMFP();
                user = entry.GetUser();
            }
        }
        auto pimpl = EventDlg::MakePimpl(Tessel::MachineEvent::Event(mfp, user, property), &entries_, entry_, event);
        EventDlg::DownloadThumbnail(*pimpl);
        auto* dialog = new Dialog(pimpl);
        dialogs_.emplace_back(dialog);
        if (show) {
            dialog->show();
            uitestkit::PumpUntil([dialog] { return dialog->isVisible(); });
        }
        return dialog;
    }

    template <class T = QWidget>
    static T* Control(const QWidget* dialog, int id) {
        T* control = uitestkit::Find<T>(dialog, id);
        EXPECT_TRUE(control) << id;
        return control;
    }

    // The requests of a route, in order.
    std::vector<fakemachine::LogEntry> Requests(const std::string& route) const {
        std::vector<fakemachine::LogEntry> found;
        for (const auto& entry : machine_.Log())
            if (entry.route == route) found.push_back(entry);
        return found;
    }

    static std::string Param(const fakemachine::LogEntry& entry, const std::string& name) {
        for (const auto& [key, value] : entry.params)
            if (key == name) return value;
        return "(none)";
    }

    // Previews and saves write into a private temporary folder of the test's own.
    testkit::TempDir temp_;
    modeltest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.Path().string()};
    fakemachine::Machine machine_;
    EntryManager entries_;
    ID entry_;
    std::vector<QPointer<QWidget>> dialogs_;
    int documents_ = 0;
};

}  // namespace eventdlgtest
