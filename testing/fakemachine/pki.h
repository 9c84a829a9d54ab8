#pragma once

#include <string>

namespace fakemachine {

// The server certificates a fake machine can present. Every one but SelfSigned and UnknownCa is
// issued by the test CA; UnknownCa by another CA that nobody trusts. All but WrongName name IP
// 127.0.0.1, IP ::1 and DNS localhost; WrongName only DNS other.invalid.
enum class Certificate { CaSigned, SelfSigned, Expired, WrongName, UnknownCa };

// A CA and server certificates made with the OpenSSL API at test time (EC P-256, SHA-256), in a
// fresh temporary folder that is removed when the process ends. Nothing of it is checked in.
class TestPki {
public:
    // Made at the first call, once per process.
    static const TestPki& Get();

    const std::string& CaFile() const noexcept { return caFile_; }
    std::string CertFile(Certificate which) const;
    std::string KeyFile(Certificate which) const;

    // Points SSL_CERT_FILE at the CA. Call it before the process makes its first TLS client context
    // and before other threads run (setenv).
    void Trust() const;

private:
    TestPki();
    std::string folder_;
    std::string caFile_;
};

}  // namespace fakemachine
