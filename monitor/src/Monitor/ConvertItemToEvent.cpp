/*
 * Turns one fetched RSS item into a shared, const detected event for the entry `id`, passing its
 * text fields through FromAnsi and choosing which optional fields the description fills.
 */
#include "Tessel/Monitor/ConvertItemToEvent.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "Tessel/RSS/EventTime.h"
#include "Tessel/Utility/AnsiText.h"

namespace Tessel {
namespace Monitor {

MachineEvent::DetectedEventPtr ConvertItemToEvent(BasicID<long> id, const RSS::Item& item) {
    using Text = boost::optional<std::u16string>;
    Text detailList;
    Text thumbNailURL;
    Text docID;
    // Category type "1" with description view "1" makes the description a detail list. Any other
    // non-empty description becomes a thumbnail URL, with the guid as document ID. An empty one
    // leaves all three unset.
    if (item.CategoryType() == "1" && item.DescriptionView() == "1") {
        detailList = FromAnsi(item.Description());
    } else if (!item.Description().empty()) {
        thumbNailURL = FromAnsi(item.Description());
        docID = FromAnsi(item.Guid());
    }
    Text voiceURL;
    // Only a non-empty enclosure of type audio/wav becomes the voice URL.
    if (item.EnclosureType() == "audio/wav" && !item.Enclosure().empty()) voiceURL = FromAnsi(item.Enclosure());

    const MonitoredEntry::EventProperty property(
        FromAnsi(item.Category()), FromAnsi(item.CategoryId()), item.CategoryType(),
        FromAnsi(item.CategoryNotice()), FromAnsi(item.Title()), thumbNailURL, voiceURL, detailList,
        item.DescriptionView(), docID, RSS::EventTime(item.Pub()));
    return boost::make_shared<const MachineEvent::DetectedEvent>(id, property);
}

}  // namespace Monitor
}  // namespace Tessel
