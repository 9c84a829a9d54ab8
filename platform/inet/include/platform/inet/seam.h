#pragma once

// Stand-ins for name resolution and connecting, so that tests reach every resolution and connect
// outcome without DNS or an unreachable network.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::inet {

class NetworkSeam {
public:
    struct Outcome {
        enum class Kind {
            Proceed,    // do the real thing
            Fail,       // fail at once
            Never,      // never complete: only a time-out or Session::Close ends the step
            Addresses,  // resolution only: the name resolves to these address literals
            Divert,     // connecting only: connect to addresses[0] and `port` instead
        };
        Kind kind = Kind::Proceed;
        int error = 0;  // Fail while connecting: the errno value of the attempt
        std::vector<std::string> addresses;
        std::uint16_t port = 0;

        static Outcome Proceed() { return {}; }
        static Outcome Fail(int errnoValue) { return {Kind::Fail, errnoValue, {}, 0}; }
        static Outcome Never() { return {Kind::Never, 0, {}, 0}; }
        static Outcome Resolve(std::vector<std::string> literals) {
            return {Kind::Addresses, 0, std::move(literals), 0};
        }
        static Outcome Divert(std::string address, std::uint16_t toPort) {
            return {Kind::Divert, 0, {std::move(address)}, toPort};
        }
    };

    virtual ~NetworkSeam() = default;
    // Asked on the resolving thread, which a close abandons, before a host name is resolved (address
    // literals are not). Fail gives 12007 whatever the error; Never leaves the resolution pending.
    virtual Outcome Resolve(const std::string& /*host*/) { return Outcome::Proceed(); }
    // Asked on the request's thread before each connect attempt.
    virtual Outcome Connect(const std::string& /*address*/, std::uint16_t /*port*/) {
        return Outcome::Proceed();
    }
};

// Every request started afterwards in the process consults `seam`; null restores the real network.
void SetNetworkSeam(std::shared_ptr<NetworkSeam> seam);

}  // namespace platform::inet
