// A machine's feed reply from its bytes to new events: the parse, the feed analysis with the
// reduction of every description, and the conversion of each item into a detected event. A reply
// is either refused with the analysis' own errors or gives a valid feed whose every item converts.
#include <cstdint>
#include <string>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Parser.h"
#include "Tessel/Monitor/ConvertItemToEvent.h"
#include "Tessel/OB/AnalyzeItem.h"
#include "Tessel/OB/AnalyzeRSSFeed.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply = fuzz::Text(data, size);
    // A description is markup of its own, reduced by the same analysis.
    Tessel::OB::AnalyzeItem::ReduceDescription(std::string(reply));

    Tessel::HTTP::XML::Parser parser;
    if (!parser.Load(reply)) return 0;
    std::unique_ptr<Tessel::RSS::RSSFeed> feed;
    try {
        feed = Tessel::OB::AnalyzeRSSFeed()(parser);
    } catch (const Tessel::OB::InvalidRSSFeed&) {
        return 0;
    } catch (const Tessel::HTTP::InvalidContentType&) {
        return 0;
    }
    fuzz::Expect(feed != nullptr && feed->IsValid(), "the analysis gave an invalid feed");
    const auto& items = feed->ItemList();
    fuzz::Expect(Tessel::RSS::RSSFeed::FindFirstNewItem(*feed, *feed) == items.end(),
                 "a feed has new items against itself");
    fuzz::Expect(Tessel::RSS::RSSFeed::FindFirstNewItem(Tessel::RSS::RSSFeed(), *feed) == items.begin(),
                 "not every item is new against an empty feed");
    long id = 0;
    for (const Tessel::RSS::Item& item : items) {
        const auto event = Tessel::Monitor::ConvertItemToEvent(Tessel::BasicID<long>(++id), item);
        fuzz::Expect(event != nullptr, "an item without its event");
    }
    return 0;
}
