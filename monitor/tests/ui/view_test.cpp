// Windows that follow the entry model, against a real entry manager and threads that commit.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>

#include "../entry_test_support.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/SingletonWnd.h"
#include "Tessel/UI/View.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::chrono_literals;
using namespace Tessel;
using MonitoredEntry::EntryManager;

// What a view saw, kept apart from the view so that it can be read after the view is gone.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<std::size_t> entries{0};
};

class CountingDialog : public UI::View<UI::Dialog> {
public:
    CountingDialog(EntryManager* manager, Seen& seen) : View(manager, 900), seen_(seen) { Attach(); }

    using View::Detach;

protected:

    void OnModelChanged() override {
        ++seen_.calls;
        ScopedLock<EntryManager> lock(*GetEntryManager());
        seen_.entries = GetEntryManager()->GetEntryDB().size();
    }

private:
    Seen& seen_;
};

// "host-" and the number in letters: distinct hosts for distinct numbers.
std::u16string Host(int number) {
    std::u16string host = u"host-";
    do {
        host.push_back(static_cast<char16_t>(u'a' + number % 26));
        number /= 26;
    } while (number > 0);
    return host;
}

void Append(EntryManager& manager, const std::u16string& host) {
    EntryManager::Transaction transaction(manager);
    transaction.Append(entrytest::Property(host, false));
    transaction.Commit();
}

class Views : public uitestkit::Test {
protected:
    void SetUp() override {
        entrytest::SetLimits(1000);
    }
    EntryManager manager_;
};

TEST_F(Views, AttachingGivesExactlyOneCall) {
    Seen seen;
    CountingDialog view(&manager_, seen);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return seen.calls == 1; }));
    uitestkit::Pump(300ms);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(Views, TheLastCallShowsTheFinalState) {
    Seen seen;
    CountingDialog view(&manager_, seen);
    std::thread writer([this] {
        for (int i = 0; i < 10; ++i) Append(manager_, Host(i));
    });
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return seen.entries == 10; }));
    writer.join();
    const int calls = seen.calls;
    uitestkit::Pump(200ms);
    EXPECT_EQ(seen.entries, 10u);
    EXPECT_LE(seen.calls, calls + 1);
}

// Commits on a thread of its own until it ends: appends, and removes once there are 50 entries.
class Writer {
public:
    explicit Writer(EntryManager& manager)
        : thread_([this, &manager] {
              for (int i = 0; !stop_; ++i) {
                  EntryManager::Transaction transaction(manager);
                  const auto entries = manager.SearchAll();
                  if (manager.GetEntryDB().size() >= 50) {
                      manager.GetEntryDB().Remove(entries->begin()->GetID());
                  } else {
                      transaction.Append(entrytest::Property(Host(i), false));
                  }
                  transaction.Commit();
              }
          }) {}
    ~Writer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(Views, ADeletedViewIsNeverCalledAgain) {
    Seen seen;
    auto* view = new CountingDialog(&manager_, seen);
    Writer writer(manager_);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return seen.calls >= 3; }));
    delete view;
    const int calls = seen.calls;
    uitestkit::Pump(200ms);
    EXPECT_EQ(seen.calls, calls);
}

TEST_F(Views, SetEntryManagerRegistersOnceAndNoneDetaches) {
    Seen seen;
    CountingDialog view(&manager_, seen);
    view.SetEntryManager(&manager_);
    view.SetEntryManager(&manager_);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return seen.calls >= 1; }));
    Append(manager_, u"one.example");
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return seen.entries == 1; }));

    // One removal is enough: a second registration would go on calling.
    view.SetEntryManager(nullptr);
    uitestkit::Pump(100ms);
    const int calls = seen.calls;
    Append(manager_, u"two.example");
    uitestkit::Pump(200ms);
    EXPECT_EQ(seen.calls, calls);
    EXPECT_EQ(seen.entries, 1u);

    view.SetEntryManager(&manager_);
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return seen.entries == 2; })) << "attached again";
}

TEST_F(Views, AChangePostedBeforeTheCloseIsIgnored) {
    Seen seen;
    CountingDialog view(&manager_, seen);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return seen.calls == 1; }));
    view.Update(manager_);  // as the notifier would, just before the close path detaches
    view.Detach();
    uitestkit::Pump(100ms);
    EXPECT_EQ(seen.calls, 1);
}

// A view kind whose initialisation fails after it attached.
class FailingView : public UI::View<UI::Dialog>, public UI::SingletonWnd<FailingView> {
public:
    static inline EntryManager* manager = nullptr;
    FailingView() : View(manager, 901) {
        Attach();
        throw std::runtime_error("initialisation failed");
    }

protected:
    void OnModelChanged() override {}
};

TEST_F(Views, AFailedOpeningShowsNothingAndLeavesNoObserver) {
    FailingView::manager = &manager_;
    EXPECT_THROW(UI::SingletonWnd<FailingView>::Show(), std::runtime_error);
    EXPECT_EQ(uitestkit::FindWindow(901), nullptr);
    // A dangling observer would be called now (and ASan would see it).
    Append(manager_, u"after.example");
    uitestkit::Pump(200ms);
}

}  // namespace
