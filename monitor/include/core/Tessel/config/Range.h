#pragma once

#include <cstdint>

#include <boost/numeric/interval.hpp>

namespace Tessel {

// A closed range of settings. Building one whose maximum lies below its minimum throws
// std::runtime_error "boost::interval: empty interval created".
using Range = boost::numeric::interval<
    std::int32_t,
    boost::numeric::interval_lib::policies<boost::numeric::interval_lib::rounded_arith_exact<std::int32_t>,
                                           boost::numeric::interval_lib::checking_strict<std::int32_t>>>;

}  // namespace Tessel
