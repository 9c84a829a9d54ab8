/*
 * Tests vantrel::cloner as an owning, deep-copying pointer. Each copy gets its own object,
 * assignment replaces the target's object, and empty holders stay empty. A failing copy changes
 * nothing, and concurrent copies of one origin neither leak nor free anything twice. Widget is a
 * Pimpl class built on cloner, and gLive counts its live records so the tests can check that each
 * record is freed exactly once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/cloner.h"

namespace {

// An owning class in the shape of the program's value types: a private record, the implicit
// copy and destructor.
class Widget {
public:
    explicit Widget(std::string name);
    const std::string& Name() const;
    void SetName(std::string name);

private:
    struct Pimpl;
    vantrel::cloner<Pimpl> pimpl_;
};

// Live records, and a switch that makes the next copies fail.
std::atomic<int> gLive{0};
std::atomic<bool> gFailCopies{false};

struct Widget::Pimpl {
    explicit Pimpl(std::string n) : name(std::move(n)) { ++gLive; }
    Pimpl(const Pimpl& other) : name(other.name) {
        // The throw comes before ++gLive, and a constructor that throws runs no destructor, so a
        // refused copy leaves the count balanced.
        if (gFailCopies) throw std::runtime_error("copy refused");
        ++gLive;
    }
    ~Pimpl() { --gLive; }
    std::string name;
};

Widget::Widget(std::string name) : pimpl_(new Pimpl(std::move(name))) {}
const std::string& Widget::Name() const {
    return pimpl_->name;
}
void Widget::SetName(std::string name) {
    pimpl_->name = std::move(name);
}

using Holder = vantrel::cloner<std::string>;

TEST(Cloner, ValueSemanticsEdgeCases) {
    struct Case {
        const char* name;
        void (*check)();
    };
    const Case cases[] = {
        {"copy, change the copy, destroy the source",
         [] {
             auto* source = new Holder(new std::string("origin"));
             const std::string* sourceValue = source->get();
             Holder copy(*source);
             // Different addresses show that the copy owns its own string.
             EXPECT_NE(copy.get(), sourceValue);
             *copy += "-changed";
             EXPECT_EQ(**source, "origin");
             delete source;
             EXPECT_EQ(*copy, "origin-changed");
         }},
        {"copy-assign replaces the value with an independent copy",
         [] {
             Holder a(new std::string("a"));
             Holder b(new std::string("b"));
             b = a;
             *a = "a2";
             EXPECT_EQ(*b, "a");
         }},
        {"self-assignment keeps an equal value",
         [] {
             Holder a(new std::string("self"));
             Holder& alias = a;
             // Assigning through an alias makes a self-assignment the compiler cannot see as one.
             a = alias;
             EXPECT_EQ(*a, "self");
         }},
        {"an empty holder copies to an empty holder",
         [] {
             const Holder empty;
             Holder copy(empty);
             EXPECT_EQ(copy.get(), nullptr);
             // Constructing from nullptr gives an empty holder, just like the default constructor.
             Holder nulled(nullptr);
             EXPECT_EQ(nulled.get(), nullptr);
         }},
        {"assigning an empty holder empties the target; an empty target takes a value",
         [] {
             Holder full(new std::string("x"));
             Holder empty;
             full = Holder();
             EXPECT_EQ(full.get(), nullptr);
             empty = Holder(new std::string("y"));
             EXPECT_EQ(*empty, "y");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

TEST(Cloner, OwningClassCopiesDeeplyAndFreesEverything) {
    {
        Widget a("first");
        Widget b = a;
        b.SetName("second");
        EXPECT_EQ(a.Name(), "first");
        EXPECT_EQ(b.Name(), "second");
        a = b;
        EXPECT_EQ(a.Name(), "second");
        // The assignment freed a's old record, leaving one record per Widget.
        EXPECT_EQ(gLive, 2);
    }
    // gLive is checked as an absolute count, so this expects no earlier test to leave Widget
    // records alive.
    EXPECT_EQ(gLive, 0);
}

TEST(Cloner, FailingCloneLeavesTargetUnchanged) {
    Widget target("target");
    const Widget source("source");
    gFailCopies = true;
    // Neither assignment nor copy construction half-succeeds: the target keeps its name and no
    // record is created.
    EXPECT_THROW(target = source, std::runtime_error);
    EXPECT_THROW(Widget copy(source), std::runtime_error);
    gFailCopies = false;
    EXPECT_EQ(target.Name(), "target");
    EXPECT_EQ(source.Name(), "source");
    // Only the two Widgets' own records are counted, since the refused copies never incremented
    // gLive.
    EXPECT_EQ(gLive, 2);
}

// Holders copied from one origin share its strategy object; copies, assignments and
// destructions on several threads at once must neither free it twice nor leak it (the
// sanitizers report either).
TEST(Cloner, CopiesFromSeveralThreadsAtOnce) {
    // The count is taken relative to entry, so the checks below do not depend on earlier tests.
    const int liveBefore = gLive;
    {
        const Widget origin("shared");
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // All threads wait for go so that their copying overlaps as much as possible.
                while (!go)
                    std::this_thread::yield();
                Widget mine = origin;
                for (int i = 0; i < 20000; ++i) {
                    Widget copy = origin;
                    Widget other = copy;
                    mine = other;
                }
                EXPECT_EQ(mine.Name(), "shared");
            });
        }
        go = true;
        for (std::thread& t : threads)
            t.join();
        // Every copy made on the threads is gone; only origin's record remains.
        EXPECT_EQ(gLive, liveBefore + 1);
    }
    EXPECT_EQ(gLive, liveBefore);
}

}  // namespace
