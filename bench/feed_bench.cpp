// Time per MiB of a feed reply's analysis (the parse of the reply, then AnalyzeRSSFeed with the
// reduction of every description), at 64 KiB, 1 MiB and 16 MiB (the reply size cap); linear
// analysis keeps it flat. The goal: at the cap at most 3 times the time per MiB at 64 KiB, which
// caches alone stay within and a quadratic walk (hundreds of times) does not.
//   cells: one item whose description is one table row, every cell a sibling of the others;
//   items: items of a few cells each, as machines send them.
#define BENCH_WITH_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Tessel/HTTP/Parser.h"
#include "Tessel/OB/AnalyzeRSSFeed.h"
#include "bench_support.h"

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RSS><CHANNEL><TITLE>Box</TITLE><LINK>http://10.0.0.1/</LINK>"
    "<LASTBUILDDATE>Thu, 05 Mar 2009 14:07:09 GMT</LASTBUILDDATE>";
const std::string kTail = "</CHANNEL></RSS>";
const std::string kDescriptionHead = "<DESCRIPTION view=\"pdf\" type=\"1\">&lt;TABLE&gt;&lt;TR&gt;";
const std::string kDescriptionTail = "&lt;/TR&gt;&lt;/TABLE&gt;</DESCRIPTION>";

std::string Cell(std::size_t n) {
    return "&lt;TD&gt;cell " + std::to_string(n) + "&lt;/TD&gt;";
}

std::string Item(const std::string& cells, std::size_t n) {
    return "<ITEM><TITLE>Scan " + std::to_string(n) + "</TITLE>" + kDescriptionHead + cells +
           kDescriptionTail +
           "<CATEGORY id=\"3\" type=\"scan\" notice=\"1\">Scan</CATEGORY>"
           "<ENCLOSURE url=\"http://10.0.0.1/t.jpg\" type=\"image/jpeg\" length=\"9\"/>"
           "<GUID>guid-" +
           std::to_string(n) + "</GUID><PUBDATE>Thu, 05 Mar 2009 14:07:10 GMT</PUBDATE></ITEM>";
}

// A reply of at most `size` bytes, filled nearly to it.
std::string Reply(std::size_t size, bool oneRow) {
    std::string reply = kHead;
    if (oneRow) {
        const std::size_t frame = kHead.size() + Item("", 0).size() + kTail.size();
        std::string cells;
        for (std::size_t n = 0;; ++n) {
            const std::string cell = Cell(n);
            if (frame + cells.size() + cell.size() > size) break;
            cells += cell;
        }
        reply += Item(cells, 0);
    } else {
        for (std::size_t n = 0;; ++n) {
            const std::string item = Item(Cell(3 * n) + Cell(3 * n + 1) + Cell(3 * n + 2), n);
            if (reply.size() + item.size() + kTail.size() > size) break;
            reply += item;
        }
    }
    return reply + kTail;
}

void Analyze(benchmark::State& state, bool oneRow) {
    const std::string reply = Reply(static_cast<std::size_t>(state.range(0)), oneRow);
    std::size_t items = 0;
    for (auto _ : state) {
        Tessel::HTTP::XML::Parser parser;
        if (!parser.Load(reply)) throw std::runtime_error("the reply does not parse");
        const auto feed = Tessel::OB::AnalyzeRSSFeed()(parser);
        items = feed->ItemList().size();
        benchmark::DoNotOptimize(feed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    const double mib = static_cast<double>(reply.size()) / (1 << 20);
    state.counters["MiB"] = mib;
    state.counters["items"] = static_cast<double>(items);
    state.counters["time/MiB"] =
        benchmark::Counter(mib, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Cells(benchmark::State& state) {
    Analyze(state, true);
}
void Items(benchmark::State& state) {
    Analyze(state, false);
}

BENCHMARK(Cells)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(Items)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& m = reporter.mbps;
    std::printf("\n");
    for (const std::string shape : {"Cells", "Items"}) {
        const std::string small = shape + "/65536", cap = shape + "/16777216";
        if (!m.count(small) || !m.count(cap)) continue;
        const double ratio = m[small] / m[cap];
        std::printf("%-5s time per MiB at 16 MiB: %.2f times that at 64 KiB ", shape.c_str(), ratio);
        bench::Verdict(ratio, 3);
        std::printf("\n");
    }
    return 0;
}
