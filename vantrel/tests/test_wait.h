#pragma once

#include "testkit/testkit.h"

namespace vantrel_test {

using testkit::WaitUntil;

}  // namespace vantrel_test
