#include "Tessel/MachineEvent/PopupEventManager.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "Tessel/Exceptions.h"
#include "Tessel/MachineEvent/MarkRead.h"
#include "Tessel/MachineEvent/NoticeFlags.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "platform/cancel.h"

namespace Tessel {
namespace MachineEvent {
namespace {

using MonitoredEntry::EntryManager;

constexpr const char* kPlace = "pop-up manager";
// DETECTED_EVENT_QUEUE_SIZE's own default, while the limits still read 0.
constexpr std::size_t kDefaultPendingLimit = 50;
constexpr int kIDOK = 1;

std::size_t PendingLimit() {
    const std::int32_t setting = Limits::DETECTED_EVENT_QUEUE_SIZE.load();
    return setting > 0 ? static_cast<std::size_t>(setting) : kDefaultPendingLimit;
}

}  // namespace

struct PopupEventManager::Pimpl {
    Pimpl(EntryManager& entryManager, PopupPresenter& popupPresenter)
        : manager(entryManager), presenter(popupPresenter) {}

    EntryManager& manager;
    PopupPresenter& presenter;
    Timing timing;
    std::function<std::unique_ptr<CVoiceThread>()> playerFactory = [] { return std::make_unique<CVoiceThread>(); };

    // Guards everything below; the condition wakes the thread for a pair, a stop or a pop-up's end.
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = true;  // as the actor: stopped until started
    std::deque<std::pair<BasicID<long>, BasicID<long>>> pending;
    // The thread's exchanges (thumbnail, voice) join it; a stop cancels it. One per start.
    std::shared_ptr<platform::Canceller> exchanges;
    // The pop-up shown last, and its end once it came; an end of an older show is not taken.
    std::uint64_t show = 0;
    std::optional<PopupEnd> end;

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Waits `pause`, or less when a stop comes; true when stopping.
    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, pause, [this] { return stopping; });
    }
};

PopupEventManager::PopupEventManager(MonitoredEntry::EntryManager& manager, PopupPresenter& presenter)
    : pimpl_(std::make_shared<Pimpl>(manager, presenter)) {}

PopupEventManager::~PopupEventManager() {
    stop_before_destroy();
}

void PopupEventManager::SetTiming(const Timing& timing) {
    pimpl_->timing = timing;
}

void PopupEventManager::SetPlayerFactory(std::function<std::unique_ptr<CVoiceThread>()> factory) {
    pimpl_->playerFactory = std::move(factory);
}

void PopupEventManager::Notify(BasicID<long> entryId, BasicID<long> eventId) {
    Pimpl& p = *pimpl_;
    {
        std::lock_guard lock(p.mutex);
        if (p.stopping) return;
        p.pending.emplace_back(entryId, eventId);
        const std::size_t limit = PendingLimit();
        while (p.pending.size() > limit)
            p.pending.pop_front();
    }
    p.changed.notify_all();
}

std::size_t PopupEventManager::Pending() const {
    std::lock_guard lock(pimpl_->mutex);
    return pimpl_->pending.size();
}

void PopupEventManager::on_start() {
    std::shared_ptr<platform::Canceller> exchanges = platform::Canceller::Make();
    // Before the thread begins: a stop that follows at once is never lost.
    std::lock_guard lock(pimpl_->mutex);
    pimpl_->stopping = false;
    pimpl_->exchanges = std::move(exchanges);
}

void PopupEventManager::OnStop() {
    Pimpl& p = *pimpl_;
    std::shared_ptr<platform::Canceller> exchanges;
    {
        // Under the mutex, so that a thread about to wait cannot miss the wake-up.
        std::lock_guard lock(p.mutex);
        p.stopping = true;
        exchanges = p.exchanges;
        p.changed.notify_all();
    }
    // After the flag: a download it cuts finds the stop, and stores and shows nothing.
    if (exchanges) exchanges->Cancel();
    try {
        p.presenter.Close();
    } catch (...) {
        // The thread's wait ends on the stop alone; a pop-up left open then closes with its window.
        ReportException(kPlace);
    }
}

std::int32_t PopupEventManager::Run() {
    Pimpl& p = *pimpl_;
    std::shared_ptr<platform::Canceller> exchanges;
    {
        std::lock_guard lock(p.mutex);
        exchanges = p.exchanges;
    }
    // No machine holds a stop: every exchange of this thread ends when the stop begins.
    const platform::CancelScope scope(exchanges);
    for (;;) {
        std::pair<BasicID<long>, BasicID<long>> pair;
        {
            std::unique_lock lock(p.mutex);
            p.changed.wait(lock, [&p] { return p.stopping || !p.pending.empty(); });
            if (p.stopping) return 0;
            pair = p.pending.front();
            p.pending.pop_front();
        }
        try {
            if (!Tell(pair.first, pair.second)) return 0;
        } catch (...) {
            // One pair's failure costs that pair only.
            ReportException(kPlace, pair.first.Value());
        }
        if (p.Stopping()) return 0;
    }
}

bool PopupEventManager::Tell(BasicID<long> entryId, BasicID<long> eventId) {
    Pimpl& p = *pimpl_;
    const std::optional<Made> made = MakeEvent(entryId, eventId);
    // An event gone or read before its turn is skipped without a pause.
    if (!made) return true;
    const MonitoredEntry::EventProperty& property = made->event.GetProperty();
    const std::int32_t flags = ReadNoticeFlags(property.GetCategorynotice());
    const bool popupDue = (flags & kNoticePopup) && made->notice;
    const bool voiceDue = (flags & (kNoticeVoice | kNoticeVoiceOncePerBatch)) && made->noticeVoice;

    // The thumbnail download runs outside the mutex: Notify, and so the consumer, never waits for it.
    std::shared_ptr<PopupPresenter::Prepared> prepared;
    if (popupDue) prepared = p.presenter.Prepare(p.manager, entryId, eventId, made->event);

    std::unique_ptr<CVoiceThread> player = p.playerFactory();
    if (voiceDue && property.GetVoiceURL() && !p.Stopping()) {
        VoiceBytes voice = made->event.DownloadVoice();
        // A voice that came as the stop began is not played.
        if (voice && !p.Stopping()) player->Start(std::move(voice));
    }

    bool markedRead = false;
    if (popupDue) {
        std::uint64_t show = 0;
        bool shown = false;
        {
            std::lock_guard lock(p.mutex);
            if (!p.stopping) {
                show = ++p.show;
                p.end.reset();
                shown = true;
            }
        }
        PopupEnd end;  // a stop before the show counts as the shut-down close
        if (shown) {
            const std::weak_ptr<Pimpl> weak = pimpl_;
            p.presenter.Show(
                prepared,
                [weak, show](const PopupEnd& ended) {
                    const std::shared_ptr<Pimpl> owner = weak.lock();
                    if (!owner) return;
                    {
                        std::lock_guard lock(owner->mutex);
                        if (owner->show != show || owner->end) return;
                        owner->end = ended;
                    }
                    owner->changed.notify_all();
                },
                [weak] {
                    const std::shared_ptr<Pimpl> owner = weak.lock();
                    return !owner || owner->Stopping();
                });
            std::unique_lock lock(p.mutex);
            p.changed.wait(lock, [&p] { return p.stopping || p.end.has_value(); });
            // The stop ends the wait as the shut-down close does.
            if (p.end) end = *p.end;
        }
        if (end.code == kIDOK) {
            markedRead = true;
            MarkRead(entryId, eventId);
        } else if (end.dropPending) {
            std::lock_guard lock(p.mutex);
            p.pending.clear();
        }
    }

    if (voiceDue) {
        // A voice plays on after an erase close; a close by the user, or a stop, cuts it short.
        for (int polls = 0; player->GetState() == CVoiceThread::kPlaying && polls < p.timing.voicePolls; ++polls) {
            const bool stopping = p.Pause(p.timing.voicePoll);
            if (markedRead || stopping) break;
        }
        // At a stop the player's end does the same without the wait for its state, which a
        // short clip holds for a second.
        if (player->GetState() == CVoiceThread::kPlaying && !p.Stopping()) {
            player->RequestStop();
            while (player->GetState() == CVoiceThread::kPlaying)
                std::this_thread::sleep_for(p.timing.voicePoll);
        }
    }
    // Stops a playing voice within one chunk and waits for its worker.
    player.reset();

    if (p.Stopping()) return false;
    return !p.Pause(p.timing.gap);
}

std::optional<PopupEventManager::Made> PopupEventManager::MakeEvent(BasicID<long> entryId,
                                                                    BasicID<long> eventId) const {
    const EntryManager& manager = pimpl_->manager;
    const ScopedLock<const EntryManager> lock(manager);
    const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
    if (!db.Exists(entryId)) return std::nullopt;
    const MonitoredEntry::Entry& entry = db.GetEntry(entryId);
    const MonitoredEntry::EntryProperty& property = entry.GetProperty();
    const MonitoredEntry::Config& config = property.GetConfig();
    if (!config.Notice && !config.NoticeVoice) return std::nullopt;
    const MonitoredEntry::EventLog& log = entry.ReadEventLog();
    if (!log.Exists(eventId)) return std::nullopt;
    const MonitoredEntry::Event& logged = log.GetEvent(eventId);
    // This event itself, not merely its entry: a read event is not told again.
    if (logged.GetRead()) return std::nullopt;
    return Made{Event(property.GetMFP(), property.GetUser(), logged.GetProperty()), config.Notice,
                config.NoticeVoice};
}

void PopupEventManager::MarkRead(BasicID<long> entryId, BasicID<long> eventId) const {
    try {
        MarkEventRead(pimpl_->manager, entryId, eventId);
    } catch (const MonitoredEntry::DBException&) {
        // An entry loaded outside narrowed limits, for one: the event stays unread, the next goes on.
        ReportException(kPlace, entryId.Value());
    }
}

}  // namespace MachineEvent
}  // namespace Tessel
