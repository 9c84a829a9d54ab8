// The event dialog's preview and save jobs against the loopback fake machine, with shortened
// pacing, a private temporary folder, the opener seam and a recording save file dialog.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

#include "Tessel/System/System.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/config/AppFolders.h"
#include "event_dlg_test_support.h"

namespace {

using namespace eventdlgtest;
using Tessel::UI::IDOK;

// Loads the string resource with the given id as a QString, so an expected message box text is
// compared with the same resource the dialog shows rather than with a copy of its words.
QString Text(std::uint32_t id) {
    return QString::fromStdU16String(Tessel::UI::LoadText(id));
}

// Each test gets a recording opener in place of the system one and a recording message service;
// the destructor puts the opener back and clears the quitting flag, so a test that quits leaves no
// trace in the next.
class Jobs : public Fixture {
protected:
    Jobs() {
        // The opener records only the last argument, the file handed over to be opened, and
        // returns true, so a preview never reports a failure to open; the lock is there because
        // the recorder can be called while the test thread reads the list.
        Tessel::System::SetOpener([this](const std::vector<std::string>& arguments, const std::string&) {
            std::lock_guard lock(openedLock_);
            opened_.push_back(arguments.back());
            return true;
        });
    }
    ~Jobs() override {
        // Cleared before the members go, since the recorder captures this and writes into opened_.
        Tessel::System::SetOpener({});
        Tessel::UI::SetQuitting(false);
    }

    // Returns a copy taken under the lock, so a caller can index it while a job may still append.
    std::vector<std::string> Opened() {
        std::lock_guard lock(openedLock_);
        return opened_;
    }

    // Every "~QV" file left in the private temporary folder.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp_.Path()))
            if (entry.path().filename().string().rfind("~QV", 0) == 0) found.push_back(entry.path().string());
        return found;
    }

    // Runs the event loop until no event dialog job counts as running, and returns false if that
    // takes over 30 seconds; every caller asserts on it.
    bool JobsEnd() {
        return uitestkit::PumpUntil([] { return Tessel::UI::RunningEventDlgJobs() == 0; }, 30s);
    }

    // True only when all eight buttons are enabled; a running job disables them, so false right
    // after a click shows the job holds the dialog.
    static bool ActionsEnabled(const EventDlg* dialog) {
        for (int id : {EventDlg::kClose, EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave,
                       EventDlg::kDelete, EventDlg::kMarkRead, EventDlg::kLogin, EventDlg::kEventLogViewer})
            if (!uitestkit::Find(dialog, id)->isEnabled()) return false;
        return true;
    }

    // A document the machine serves as `type`, with a thumbnail; its event fields.
    EventFields Served(const std::string& bytes, const std::string& type = "application/pdf", int preparing = 0,
                       bool neverReady = false) {
        fakemachine::ItemSpec item;
        item.document = bytes;
        item.documentType = type;
        // With preparing at 1 the first request gets no document and the follow-up gets it (see
        // NoDocumentFirstThenOneOnTheFollowUp); neverReady keeps the document from ever coming.
        item.preparing = preparing;
        item.neverReady = neverReady;
        return Document(item);
    }

    // Every file the jobs left behind: "~QV" files and what the preview folders hold.
    std::vector<std::string> LeftFiles() const {
        // The walk of the app temp folder takes an error_code, so a folder that does not exist
        // ends the loop instead of throwing.
        std::vector<std::string> found = TemporaryFiles();
        std::error_code failed;
        for (std::filesystem::recursive_directory_iterator it(Tessel::GetAppTempFolder(), failed), end;
             !failed && it != end; it.increment(failed))
            if (it->is_regular_file()) found.push_back(it->path().string());
        return found;
    }

    // The machine stalls in the middle of the document, far within the download's time-outs; the
    // job (Preview or Save) has written part of it when the quit comes. The quit
    // ends the job at once without a word, and takes the part it wrote along.
    void QuitDuringAStalledDownload(int button) {
        InstallTimeouts(Tessel::OB::RequestKind::DownloadImage);
        RecordingFileDialogs files;
        const testkit::TempDir chosen;
        // The recording file dialog answers with this path, so a save lands where the test can
        // check that nothing stays.
        files.path = QString::fromStdString((chosen / "saved.pdf").string());
        // Past the first piece that the library writes to the file (512 KiB).
        fakemachine::Script stalled;
        stalled.stallAfter = 600000;
        machine_.SetScript("KVD=1", stalled);
        // The document is the 8-byte header plus 1 MiB, 1048584 bytes, so a stall after 600000
        // bytes leaves well over 400000 unsent.
        EventDlg* dialog = Open(Served("%PDF-1.4" + std::string(1 << 20, 'x')));
        QTest::mouseClick(uitestkit::Find(dialog, button), Qt::LeftButton);
        // Waits until some left file has bytes in it; an error from file_size counts as not yet,
        // since a file can go between listing and sizing.
        ASSERT_TRUE(uitestkit::PumpUntil([&] {
            const auto left = LeftFiles();
            return std::any_of(left.begin(), left.end(), [](const std::string& file) {
                std::error_code gone;
                const auto size = std::filesystem::file_size(file, gone);
                return !gone && size > 0;
            });
        })) << "part of the document was written";
        // Times only the quit, from SetQuitting to no jobs running.
        QElapsedTimer clock;
        clock.start();
        Tessel::UI::SetQuitting(true);
        ASSERT_TRUE(JobsEnd());
        EXPECT_LT(clock.elapsed(), 5000) << "not the 60 s of the receive time-out";
        // A short pump lets queued message boxes and button updates arrive, so their absence in
        // the checks below means something.
        uitestkit::Pump(50ms);
        EXPECT_TRUE(boxes_.Boxes().empty());
        EXPECT_FALSE(ActionsEnabled(dialog)) << "the closing dialog gets no controls back";
        EXPECT_TRUE(LeftFiles().empty());
        EXPECT_FALSE(std::filesystem::exists(chosen / "saved.pdf"));
        EXPECT_TRUE(Opened().empty());
        // No cancel reaches the machine: the quit ends the exchange without sending one.
        EXPECT_TRUE(machine_.Cancels().empty());
    }

    std::mutex openedLock_;
    std::vector<std::string> opened_;
    // Stands in for message boxes; tests read Boxes() for the texts that would have been shown.
    uitestkit::RecordingMessageService boxes_;
};

TEST(RequestId, TheUtcTimeOfItsClock) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 15;
    when.tm_hour = 10;
    when.tm_min = 20;
    when.tm_sec = 30;
    // timegm reads the fields as UTC, so the fixed time does not depend on the local time zone.
    const std::time_t fixed = ::timegm(&when);
    Tessel::UI::SetRequestIdClock([fixed] { return fixed; });
    // tm_mon counts from zero, so 11 gives "12"; then come two digits each of day, hour, minute
    // and second: 15, 10, 20, 30. The year is not part of the id.
    EXPECT_EQ(Tessel::UI::MakeRequestID(), u"1215102030");
    Tessel::UI::SetRequestIdClock([] { return std::time_t(LLONG_MAX); });
    EXPECT_EQ(Tessel::UI::MakeRequestID(), u"") << "a time that cannot be told";
    // With the clock cleared the id is made from the current time and still has ten characters.
    Tessel::UI::SetRequestIdClock({});
    EXPECT_EQ(Tessel::UI::MakeRequestID().size(), 10u);
}

TEST(SaveFilter, OneFilterPerKindComparedExactly) {
    // Only the four exact lowercase extensions get a filter of their own; ".JPEG" differs in case,
    // ".tiff" in length, and the empty extension, like them, gets the catch-all filter.
    const std::pair<std::u16string, QString> cases[] = {
        {u".jpeg", "JPEG (*.jpeg)"},
        {u".pdf", "PDF (*.pdf)"},
        {u".tif", "TIFF (*.tif)"},
        {u".xml", "XML (*.xml)"},
        {u".JPEG", "Unknown Typeed File (*.*)"},
        {u".tiff", "Unknown Typeed File (*.*)"},
        {u"", "Unknown Typeed File (*.*)"},
    };
    for (const auto& [extension, filter] : cases)
        EXPECT_EQ(Tessel::UI::SaveFilter(extension), filter) << QString::fromStdU16String(extension).toStdString();
}

TEST_F(Jobs, APreviewOpensItsDocumentFromAFolderOfItsOwn) {
    EventDlg* dialog = Open(Served("JPEG bytes", "image/jpeg"));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    // Checked before any pumping: the click alone has disabled the buttons.
    EXPECT_FALSE(ActionsEnabled(dialog));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Opened().size() == 1; }));
    ASSERT_TRUE(JobsEnd());
    // The buttons come back through the event loop after the job ends, hence the pump rather than
    // a direct check.
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Opened().size() == 2; }));

    std::string appTemp = Tessel::GetAppTempFolder();
    // Drops the folder string's last character, its trailing separator, so it compares equal to a
    // parent_path.
    appTemp.pop_back();
    const std::filesystem::path first = Opened()[0], second = Opened()[1];
    // Both previews are named prev plus the served type's extension, sit one folder below the app
    // temp folder and hold the served bytes.
    for (const auto& file : {first, second}) {
        EXPECT_EQ(file.filename(), "prev.jpeg");
        EXPECT_EQ(file.parent_path().parent_path(), std::filesystem::path(appTemp));
        EXPECT_EQ(testkit::ReadFile(file), "JPEG bytes");
    }
    EXPECT_NE(first.parent_path(), second.parent_path()) << "two previews, two folders";
    // Masking with perms::all keeps only the permission bits; the preview folder must allow its
    // owner everything and others nothing.
    EXPECT_EQ(std::filesystem::status(first.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    const auto requests = Requests("KVD=1");
    ASSERT_EQ(requests.size(), 2u);
    // The first request of a job carries IDR 1 and QRD 0 and a ten-character UID, the length
    // MakeRequestID gives.
    EXPECT_EQ(Param(requests[0], "IDR"), "1");
    EXPECT_EQ(Param(requests[0], "QRD"), "0");
    EXPECT_EQ(Param(requests[0], "UID").size(), 10u);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, NoDocumentFirstThenOneOnTheFollowUp) {
    EventDlg* dialog = Open(Served("%PDF-1.4 late", "application/pdf", 1));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Opened().size() == 1; }));
    ASSERT_TRUE(JobsEnd());
    EXPECT_EQ(std::filesystem::path(Opened()[0]).filename(), "prev.pdf");
    const auto requests = Requests("KVD=1");
    ASSERT_EQ(requests.size(), 2u);
    // The follow-up that fetches the late document carries IDR 2 and the first request's UID.
    EXPECT_EQ(Param(requests[1], "IDR"), "2");
    EXPECT_EQ(Param(requests[1], "UID"), Param(requests[0], "UID"));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, NoDocumentTwiceIsInaccessible) {
    fakemachine::Script nothing;
    nothing.contentType = "text/plain";
    nothing.body = "Nothing here";
    // Scripted for both the first request and its follow-up, so neither brings a document: the job
    // shows message 178, opens nothing and gives the buttons back.
    machine_.SetScript("KVD=1", nothing, 2);
    EventDlg* dialog = Open(Served("%PDF-1.4"));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(JobsEnd());
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return boxes_.Boxes().size() == 1; }));
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(178));
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(Jobs, RefusedForEverGivesUpAfter120FollowUpsWithACancel) {
    // Short pacing so that 120 follow-ups against a never-ready document fit in the test's time.
    Tessel::UI::SetJobTiming({1ms, 10, 120, 400});
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(JobsEnd());
    const auto requests = Requests("KVD=1");
    int followUps = 0;
    for (const auto& request : requests)
        followUps += Param(request, "IDR") == "2";
    EXPECT_EQ(followUps, 120);
    const auto cancels = machine_.Cancels();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].uid, Param(requests[0], "UID"));
    // After the last follow-up one cancel goes out, with IDR 3 and the job's UID, and then message
    // 178 is shown.
    EXPECT_EQ(Param(requests.back(), "IDR"), "3") << "the cancel comes last";
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return boxes_.Boxes().size() == 1; }));
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(178));
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
}

TEST_F(Jobs, CloseDuringTheWaitsCancelsAtTheNextStepQuietly) {
    Tessel::UI::SetJobTiming({20ms, 10, 120, 400});
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    // The follow-up has begun: Close is enabled again, the close box too.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::Find(dialog, EventDlg::kClose)->isEnabled(); }));
    EXPECT_FALSE(uitestkit::Find(dialog, EventDlg::kPreview)->isEnabled());
    // Close finishes the dialog at once with IDOK; by then the job has ended, sent its one cancel
    // with the first request's UID and shown nothing.
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), IDOK);
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 0) << "the dialog ended after its job";
    const auto cancels = machine_.Cancels();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].uid, Param(Requests("KVD=1")[0], "UID"));
    uitestkit::Pump(50ms);
    EXPECT_TRUE(boxes_.Boxes().empty());
    // Preview stays disabled because a finished dialog gets no controls back.
    EXPECT_FALSE(uitestkit::Find(dialog, EventDlg::kPreview)->isEnabled())
        << "left disabled: the dialog closed";
}

TEST_F(Jobs, WhenCloseStopsWaitingFirstTheDialogCancelsOnTheMachineItself) {
    Tessel::UI::SetJobTiming({50ms, 10, 120, 1});
    // The follow-up's answer comes three seconds late, so the job is still waiting for it when
    // Close is clicked; the dialog sends the cancel itself and the job ends afterwards.
    fakemachine::Script plain, slow;
    slow.delay = 3s;
    machine_.SetScript("KVD=1", plain);
    machine_.SetScript("KVD=1", slow);
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Requests("KVD=1").size() == 2; }));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::Find(dialog, EventDlg::kClose)->isEnabled(); }));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), IDOK);
    const auto cancels = machine_.Cancels();
    ASSERT_GE(cancels.size(), 1u) << "sent while the job still waited for its follow-up";
    // Exactly one job still runs after the dialog has finished.
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 1);
    EXPECT_EQ(cancels[0].uid, Param(Requests("KVD=1")[0], "UID"));
    ASSERT_TRUE(JobsEnd());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, SaveCopiesTheDocumentOverAnExistingFile) {
    RecordingFileDialogs files;
    const testkit::TempDir target;
    const auto chosen = target / "scan.pdf";
    // The old content must be replaced whole, not kept in part.
    testkit::WriteFile(chosen, "an older file");
    files.path = QString::fromStdString(chosen.string());
    EventDlg* dialog = Open(Served("%PDF-1.4 saved"));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
    ASSERT_TRUE(JobsEnd());
    EXPECT_EQ(testkit::ReadFile(chosen), "%PDF-1.4 saved");
    ASSERT_EQ(files.opens.size(), 1u);
    // The file dialog opens once, with the PDF filter, the suffix "pdf" and the event dialog as
    // its parent.
    EXPECT_EQ(files.opens[0].filter, QStringLiteral("PDF (*.pdf)"));
    EXPECT_EQ(files.opens[0].suffix, QStringLiteral("pdf"));
    EXPECT_EQ(files.opens[0].parent, dialog);
    // The "~QV" download file is gone once the copy is made.
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
    // The job's wait cursor is taken away again when it ends.
    EXPECT_TRUE(uitestkit::PumpUntil([] { return QGuiApplication::overrideCursor() == nullptr; }));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, ACancelledFileDialogLetsTheDownloadFinishAndLeavesNoFile) {
    RecordingFileDialogs files;
    // No path is set, so the recording file dialog returns none, as a cancel; the single request
    // still ends with 200 OK and no temporary file stays.
    EventDlg* dialog = Open(Served("%PDF-1.4 unwanted"));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
    ASSERT_TRUE(JobsEnd());
    EXPECT_EQ(files.opens.size(), 1u);
    const auto requests = Requests("KVD=1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, "HTTP/1.0 200 OK");
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
}

TEST_F(Jobs, SaveFailuresAndTheirMessages) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::uint32_t> message;
    };
    RecordingFileDialogs files;
    const testkit::TempDir target;
    const auto file = target / "not-a-folder";
    testkit::WriteFile(file, "x");
    // Environment overrides live in optionals so a case can set them in arrange and the loop can
    // undo them after the case's checks.
    std::optional<modeltest::ScopedEnv> noRuntime, cacheIsAFile;
    const Case cases[] = {
        {"the machine fails: result 1",
         [&] {
             fakemachine::Script failure;
             failure.statusLine = "HTTP/1.0 500 Internal Server Error";
             machine_.SetScript("KVD=1", failure);
         },
         178},
        {"the document cut short: result 1",
         [&] {
             fakemachine::Script cut;
             cut.cutAfter = 4;
             machine_.SetScript("KVD=1", cut);
         },
         178},
        {"no temporary file: result 3",
         [&] {
             // With XDG_RUNTIME_DIR unset and XDG_CACHE_HOME naming a regular file, no temporary
             // folder can be made, which fails before the download.
             noRuntime.emplace("XDG_RUNTIME_DIR", std::nullopt);
             cacheIsAFile.emplace("XDG_CACHE_HOME", file.string());
         },
         177},
        {"a target whose folder does not exist",
         [&] { files.path = QString::fromStdString((target / "missing" / "scan.pdf").string()); }, 177},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        // Each case starts from a fresh target path, which arrange may then change.
        files.path = QString::fromStdString((target / "scan.pdf").string());
        c.arrange();
        EventDlg* dialog = Open(Served("%PDF-1.4"));
        QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
        ASSERT_TRUE(JobsEnd());
        ASSERT_TRUE(uitestkit::PumpUntil([&] { return boxes_.Boxes().size() == 1; }));
        EXPECT_EQ(boxes_.Boxes()[0].text, Text(*c.message));
        EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
        noRuntime.reset();
        cacheIsAFile.reset();
        EXPECT_TRUE(TemporaryFiles().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(target / "missing"));
    // No case, failing or not, leaves a file at the default target.
    EXPECT_FALSE(std::filesystem::exists(target / "scan.pdf")) << "nothing half-saved";
}

TEST_F(Jobs, ACancelledSaveSaysNothing) {
    Tessel::UI::SetJobTiming({20ms, 10, 120, 400});
    RecordingFileDialogs files;
    // Closing while a save waits for its follow-up sends one cancel, never opens the file dialog
    // and shows no message.
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::Find(dialog, EventDlg::kClose)->isEnabled(); }));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    ASSERT_TRUE(JobsEnd());
    uitestkit::Pump(50ms);
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(files.opens.empty());
    EXPECT_EQ(machine_.Cancels().size(), 1u);
    EXPECT_TRUE(TemporaryFiles().empty());
}

TEST_F(Jobs, QuittingDuringTheFirstRequestOpensNoFileDialog) {
    RecordingFileDialogs files;
    // A path in a folder that does not exist, so a file dialog opened by mistake could not hide a
    // save.
    files.path = QStringLiteral("/nonexistent/never.pdf");
    fakemachine::Script slow;
    slow.delay = 300ms;
    machine_.SetScript("KVD=1", slow);
    EventDlg* dialog = Open(Served("%PDF-1.4"));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
    // The quit comes while the first answer is held back 300 ms, so the job ends before it could
    // ask for a file.
    Tessel::UI::SetQuitting(true);
    ASSERT_TRUE(JobsEnd()) << "the coordinator ends";
    uitestkit::Pump(50ms);
    EXPECT_TRUE(files.opens.empty());
    EXPECT_TRUE(TemporaryFiles().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, TheQuitCutsAPreviewStalledMidDocument) {
    QuitDuringAStalledDownload(EventDlg::kPreview);
}

TEST_F(Jobs, TheQuitCutsASaveStalledMidDocument) {
    QuitDuringAStalledDownload(EventDlg::kSave);
}

TEST_F(Jobs, AJobOutlivesItsDialogWithoutTouchingIt) {
    Tessel::UI::SetJobTiming({20ms, 10, 120, 1});
    RecordingFileDialogs files;
    QPointer<EventDlg> dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kSave), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::Find(dialog, EventDlg::kClose)->isEnabled(); }));
    // The save job has put up a wait cursor while it waits.
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    // OnOK's wait runs out at once; the dialog ends and goes while its job still runs.
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    // The dialog is deleted while its job still runs; the job must end without touching it, take
    // its cursor away and open no file dialog.
    delete dialog.data();
    ASSERT_TRUE(JobsEnd());
    uitestkit::Pump(50ms);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the save job's wait cursor came back";
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(files.opens.empty());
}

TEST_F(Jobs, ATemporaryFolderThatCannotBeMadeIsALocalFailure) {
    const testkit::TempDir other;
    testkit::WriteFile(other / "cache", "a file, not a folder");
    EventDlg* dialog = Open(Served("%PDF-1.4"));
    {
        // The overrides last only for the click and the job, and are undone before the message is
        // checked.
        const modeltest::ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        const modeltest::ScopedEnv cache("XDG_CACHE_HOME", (other / "cache").string());
        QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
        ASSERT_TRUE(JobsEnd());
    }
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return boxes_.Boxes().size() == 1; }));
    // Failing to make the preview folder shows message 177 and opens nothing.
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(177));
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return ActionsEnabled(dialog); }));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(Jobs, TheApplicationsEndCancelsTheJobsAndWaitsForThem) {
    Tessel::UI::SetJobTiming({20ms, 10, 120, 400});
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Requests("KVD=1").size() >= 2; }));
    // Invoking aboutToQuit with a direct connection runs its handlers before returning: they set
    // the quitting flag and wait for the running job.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_TRUE(Tessel::UI::IsQuitting());
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 0) << "waited for";
    // The quit cut the job's exchanges first: its cancel on the machine, a new exchange, no longer
    // goes out.
    EXPECT_TRUE(machine_.Cancels().empty());
    uitestkit::Pump(50ms);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Jobs, TheWaitForJobsEndsWithThemOrAtItsBound) {
    Tessel::UI::SetJobTiming({20ms, 10, 120, 400});
    EventDlg* dialog = Open(Served("%PDF-1.4", "application/pdf", 0, true));
    // With no job running, even a zero wait succeeds.
    EXPECT_TRUE(Tessel::UI::WaitForEventDlgJobs(0ms)) << "none runs";
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kPreview), Qt::LeftButton);
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 1);
    // A job waiting for a never-ready document outlasts 100 ms, so the wait reports false.
    EXPECT_FALSE(Tessel::UI::WaitForEventDlgJobs(100ms));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return uitestkit::Find(dialog, EventDlg::kClose)->isEnabled(); }));
    QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    // After Close cancels the job, the wait returns true within its bound.
    EXPECT_TRUE(Tessel::UI::WaitForEventDlgJobs(10s));
}

}  // namespace
