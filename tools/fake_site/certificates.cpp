// Test certificates made with OpenSSL at run time: nothing secret is kept in
// the repository, and every site gets its own authority.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tools/fake_site/fake_site.hpp"

namespace plim::fake_site {
namespace {

// These deleters let unique_ptr free the OpenSSL objects, so the early returns further down
// release whatever was made up to that point.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Gives two digits per byte, high half first, so the byte 0x4f becomes "4f". The buffer holds 16
// bytes, which is the largest count a caller may ask for.
std::string random_hex(int bytes) {
    unsigned char raw[16];
    RAND_bytes(raw, bytes);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out.push_back(hex[raw[i] >> 4]);
        out.push_back(hex[raw[i] & 15]);
    }
    return out;
}

// Builds one extension from its text form. The context carries both certificates because "hash" is
// computed from the subject's key and "keyid" is copied from the issuer's key identifier.
// X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// With a null issuer the certificate names itself as issuer, and the caller passes its own key as
// issuer_key. Returns null when an extension or the signature fails.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509* x = cert.get();
    // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(x, 2);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x));
    BN_free(serial);
    // Starting an hour in the past keeps a small clock difference from making the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
    // The key must be set before the extensions, since the subject key identifier is a hash of it.
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    bool ok = add_ext(x, signer, NID_subject_key_identifier, "hash");
    if (ca) {
        ok = ok && add_ext(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && add_ext(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(x, signer, NID_authority_key_identifier, "keyid:always") &&
             add_ext(x, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             add_ext(x, signer, NID_ext_key_usage, "serverAuth") &&
             add_ext(x, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's length, so zero or less is a failure.
    if (!ok || X509_sign(x, issuer_key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// The memory belongs to the BIO, so the text is copied out before the BIO is freed.
std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, std::size_t(len));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string out(data, std::size_t(len));
    BIO_free(bio);
    return out;
}

}  // namespace

// The authority signs itself first, then signs the server certificate. Its private key is freed on
// return and is not part of the result, so no further certificate can be issued under it.
tl::expected<Certificates, std::string> make_test_certificates() {
    Key ca_key(EVP_EC_gen("P-256"));
    Key server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) return tl::unexpected(std::string("cannot generate a key"));
    Cert ca =
        make_cert(ca_key.get(), "Fake Site Test CA " + random_hex(6), nullptr, ca_key.get(), true);
    if (!ca) return tl::unexpected(std::string("cannot make the test authority"));
    Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), false);
    if (!server) return tl::unexpected(std::string("cannot make the server certificate"));
    return Certificates{pem_of(ca.get()), pem_of(server.get()), pem_of(server_key.get())};
}

}  // namespace plim::fake_site
