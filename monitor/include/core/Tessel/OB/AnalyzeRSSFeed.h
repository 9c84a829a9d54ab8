#pragma once

// Turns a machine's feed reply into the feed model. Element names are compared exactly.

#include <memory>

#include "Tessel/HTTP/Parser.h"
#include "Tessel/RSS/RSSFeed.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace OB {

class AnalyzeRSSFeed {
public:
    struct Pimpl;

    AnalyzeRSSFeed();

    // The feed of the reply's first CHANNEL. A missing part, a stray element after the first item
    // or a date that names no real time throws Tessel::OB::InvalidRSSFeed; an item without
    // DESCRIPTION Tessel::HTTP::InvalidContentType. Nothing is returned partly.
    std::unique_ptr<RSS::RSSFeed> operator()(HTTP::XML::Parser& reply) const;

private:
    // Holds the positions of the call in progress only.
    mutable vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace OB
}  // namespace Tessel
