#pragma once

// The real search agent, pointed at a responder on loopback for the life of this object.

#include <filesystem>

#include "model_test_support.h"
#include "responder.h"
#include "testkit/testkit.h"

namespace searchtest {

struct LoopbackSearch {
    explicit LoopbackSearch(int receiveSeconds)
        : ini(agentData / "obxscoutagent.ini"),
          local("OBXSCOUT_LOCAL_ADDRESS", searchresponder::UniqueLoopbackAddress()),
          broadcast("OBXSCOUT_BROADCAST_ADDRESS", responder.Address()),
          iniEnv("OBXSCOUTAGENT_INI", ini.string()) {
        modeltest::WriteFile(ini, searchresponder::AgentIni(responder.Port(), receiveSeconds));
    }

    searchresponder::Responder responder{searchresponder::UniqueLoopbackAddress(), 0};
    const testkit::TempDir agentData;
    const std::filesystem::path ini;
    const modeltest::ScopedEnv local, broadcast, iniEnv;
};

}  // namespace searchtest
