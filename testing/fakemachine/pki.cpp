/*
 * Creates, once per process, a throwaway set of PEM files in a new temporary folder. The set is a
 * test CA, a second CA that is kept only in memory, and five server keys whose certificates are
 * issued by the CA, by themselves or by the second CA. The constructor does all the generation
 * through MakeCert and the write helpers. CertFile and KeyFile only build paths from the folder
 * and each Certificate's stem, and Trust exports the CA path. A static FolderRemover deletes the
 * folder at normal exit, and Check turns every OpenSSL failure into a std::runtime_error.
 */
#include "fakemachine/pki.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakemachine {

namespace {

// Seconds in a day; the validity windows below are offsets from now in these units, and negative
// ones lie in the past.
constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Throws when ok is false, so callers need no cleanup beyond their unique_ptr owners; the message
// names the failed step.
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key NewKey() {
    // Makes a fresh EC P-256 key on every call; a null result throws.
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// ctx supplies the subject and issuer that the "hash" and "keyid" values are computed from, and -1
// appends the extension at the end. The extension is freed before the result is checked, so a
// failed add does not leak it.
void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    Check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    Check(added == 1, "extension");
}

// Describes one certificate. A null altNames selects the CA extensions in MakeCert, and a non-null
// one selects the server extensions.
struct Spec {
    const char* commonName;
    const char* altNames;  // null for the CA
    long notBefore;        // seconds from now
    long notAfter;
};

// Issued by (issuer, issuerKey), or self-signed when issuer is null.
Cert MakeCert(const Spec& spec, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The version field is zero-based, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the DER integer at 16 bytes; with that bit set, DER would prepend
    // a zero byte to keep the value positive.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())), "serial");
    BN_free(bn);
    // Validity is relative to the current time, so a notBefore of -kDay starts one day ago.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tessel2 tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.commonName), -1, -1, 0);
    // The subject is complete by this point, so a self-signed certificate's issuer name equals its
    // subject.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // With no issuer the certificate stands in as its own issuer, so identifiers that refer to the
    // issuer are taken from itself.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
    if (!spec.altNames) {
        AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), &ctx, NID_basic_constraints, "CA:FALSE");
        AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), &ctx, NID_subject_alt_name, spec.altNames);
        // Key usage and the authority key identifier are added only to leaves issued by a CA; the
        // self-signed leaf carries neither.
        if (issuer) {
            AddExtension(cert.get(), &ctx, NID_key_usage, "critical,digitalSignature");
            AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid");
        }
    }
    // Signs with the issuer's key, or with the certificate's own key when it is self-signed.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return cert;
}

void WriteCert(const std::string& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "writing a certificate");
    const bool ok = PEM_write_X509(f, cert) == 1;
    // fclose runs and is checked even when the write failed, so the file is closed before any
    // throw.
    Check(std::fclose(f) == 0 && ok, "writing a certificate");
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    Check(f != nullptr, "writing a key");
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    Check(std::fclose(f) == 0 && ok, "writing a key");
}

// Gives the file stem for each Certificate; the return after the switch covers values outside the
// enumerators.
const char* Stem(Certificate which) {
    switch (which) {
        case Certificate::CaSigned: return "server";
        case Certificate::SelfSigned: return "selfsigned";
        case Certificate::Expired: return "expired";
        case Certificate::WrongName: return "wrongname";
        case Certificate::UnknownCa: return "unknownca";
    }
    return "server";
}

// Removes the folder when the process ends.
struct FolderRemover {
    std::string folder;
    // Runs at static destruction, so only on normal exit. Errors are ignored, and an empty folder
    // name removes nothing.
    ~FolderRemover() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

const TestPki& TestPki::Get() {
    // This is a function-local static, built thread-safely on the first call; if the constructor
    // throws, a later call tries again.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // so afterwards pattern holds the folder's real name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fakemachine-pki-XXXXXX";
    Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    folder_ = pattern;
    // The remover is constructed once and given the folder only after mkdtemp has succeeded.
    static FolderRemover remover;
    remover.folder = folder_;

    // Subject alternative names in OpenSSL config syntax; "IP:::1" is the IP type followed by the
    // address ::1.
    const char* kServerNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
    Key caKey = NewKey();
    Cert ca = MakeCert({"Tessel2 Test CA", nullptr, -kDay, 3650 * kDay}, caKey.get(), nullptr, nullptr);
    caFile_ = folder_ + "/ca.pem";
    WriteCert(caFile_, ca.get());

    // Its certificate is written nowhere: no client can trust it.
    Key strangerKey = NewKey();
    Cert stranger =
        MakeCert({"Tessel2 Stranger CA", nullptr, -kDay, 3650 * kDay}, strangerKey.get(), nullptr, nullptr);

    enum class Issuer { TestCa, Self, Stranger };
    struct Leaf {
        Certificate which;
        Spec spec;
        Issuer issuer;
    };
    // Expired lies wholly in the past, from 30 days ago to one day ago, and WrongName names only
    // other.invalid.
    const Leaf leaves[] = {
        {Certificate::CaSigned, {"localhost", kServerNames, -kDay, 365 * kDay}, Issuer::TestCa},
        {Certificate::SelfSigned, {"localhost", kServerNames, -kDay, 365 * kDay}, Issuer::Self},
        {Certificate::Expired, {"localhost", kServerNames, -30 * kDay, -kDay}, Issuer::TestCa},
        {Certificate::WrongName, {"other.invalid", "DNS:other.invalid", -kDay, 365 * kDay}, Issuer::TestCa},
        {Certificate::UnknownCa, {"localhost", kServerNames, -kDay, 365 * kDay}, Issuer::Stranger},
    };
    for (const Leaf& leaf : leaves) {
        Key key = NewKey();
        // Self passes no issuer, so MakeCert self-signs. Stranger and TestCa pass the matching
        // certificate and key, which stay alive until the constructor returns.
        Cert cert = leaf.issuer == Issuer::Self ? MakeCert(leaf.spec, key.get(), nullptr, nullptr)
                    : leaf.issuer == Issuer::Stranger
                        ? MakeCert(leaf.spec, key.get(), stranger.get(), strangerKey.get())
                        : MakeCert(leaf.spec, key.get(), ca.get(), caKey.get());
        // Paths come from Stem, so this writes server, selfsigned, expired, wrongname and
        // unknownca, each as .pem and .key, beside ca.pem.
        WriteCert(CertFile(leaf.which), cert.get());
        WriteKey(KeyFile(leaf.which), key.get());
    }
}

std::string TestPki::CertFile(Certificate which) const {
    return folder_ + "/" + Stem(which) + ".pem";
}

std::string TestPki::KeyFile(Certificate which) const {
    return folder_ + "/" + Stem(which) + ".key";
}

void TestPki::Trust() const {
    // The last argument, 1, overwrites any SSL_CERT_FILE that is already set.
    setenv("SSL_CERT_FILE", caFile_.c_str(), 1);
}

}  // namespace fakemachine
