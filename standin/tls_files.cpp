/*
 * Makes a throwaway CA and a server certificate signed by it, and writes them with the server's
 * private key as three PEM files. make_tls_files() drives the steps: new_key() makes each key
 * pair, new_certificate() fills in and signs, and the write functions store the results. The CA
 * has to come first, because the server certificate takes its issuer name, authority key
 * identifier and signature from it. The CA's own key is not written out and is gone when
 * make_tls_files() returns. Failures go through check(), which throws with OpenSSL's reason.
 */
#include "standin/tls_files.h"

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace standin {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

void check(bool ok, const std::string& step)
{
    if (ok)
        return;
    std::string reason = "no reason given";
    // ERR_get_error takes the oldest queued error, which is usually nearest the cause, and returns
    // 0 when the queue is empty.
    if (unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = text;
    }
    // The queue belongs to the thread and outlives this call, so leftovers would be blamed on a
    // later failure.
    ERR_clear_error();
    throw std::runtime_error("stand-in certificates: " + step + ": " + reason);
}

Key new_key()
{
    Key key{EVP_EC_gen("P-256"), &EVP_PKEY_free};
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// One extension in the text form of OpenSSL's configuration files, where a leading "critical,"
// marks it as critical.
struct Extension {
    int nid;
    const char* value;
};

// A v3 certificate for key, valid from an hour ago for a week. Without an issuer it is
// self-signed by key; otherwise issuer_key signs it.
Certificate new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                            const std::vector<Extension>& extensions)
{
    Certificate cert{X509_new(), &X509_free};
    check(cert != nullptr, "X509_new");
    X509* c = cert.get();

    std::random_device random;
    // Serial numbers must be positive. A random one keeps certificates of different runs apart,
    // although their issuer names are the same.
    std::uniform_int_distribution<std::int64_t> serial(1, INT64_MAX);
    check(X509_set_version(c, X509_VERSION_3) == 1, "X509_set_version");
    check(ASN1_INTEGER_set_int64(X509_get_serialNumber(c), serial(random)) == 1, "serial number");
    check(X509_gmtime_adj(X509_getm_notBefore(c), -3600) != nullptr, "notBefore");
    // 7 * 24 * 3600 = 604800 seconds from now.
    check(X509_gmtime_adj(X509_getm_notAfter(c), 7L * 24 * 3600) != nullptr, "notAfter");
    check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");

    // Points into the certificate, which keeps ownership, so the entries added below change the
    // certificate itself.
    X509_NAME* name = X509_get_subject_name(c);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("vidkeep stand-in"), -1, -1, 0) == 1,
          "subject O");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0) == 1,
          "subject CN");
    // The name is copied, so a self-signed certificate needs both subject entries in place before
    // this call.
    check(X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1,
          "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" value is computed from the subject's public key and "keyid" is read from the
    // issuer's certificate. The key must therefore be set by now, and the issuer must already
    // carry its subject key identifier.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr, 0);
    for (const Extension& e : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, e.nid, e.value);
        check(extension != nullptr, std::string("extension ") + OBJ_nid2sn(e.nid) + "=" + e.value);
        // X509_add_ext stores a copy, so the extension is freed here in either case, before
        // check() can throw.
        const int added = X509_add_ext(c, extension, -1);
        X509_EXTENSION_free(extension);
        check(added == 1, "X509_add_ext");
    }

    // Signing comes last because the signature covers all the fields and extensions above. Success
    // returns the signature's length, hence the comparison with 0.
    check(X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

Bio open_for_writing(const std::filesystem::path& path)
{
    Bio bio{BIO_new_file(path.string().c_str(), "w"), &BIO_free};
    check(bio != nullptr, "open " + path.string());
    return bio;
}

// The Bio closes the file when the function returns, so the PEM is complete before anyone opens it
// by path.
void write_certificate(const std::filesystem::path& path, X509* cert)
{
    Bio bio = open_for_writing(path);
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "write " + path.string());
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key)
{
    Bio bio = open_for_writing(path);
    // No cipher and no password: the server is given just the path of this file and has to load
    // the key without asking.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write " + path.string());
}

}  // namespace

TlsFiles make_tls_files(const std::filesystem::path& folder)
{
    Key ca_key = new_key();
    Certificate ca = new_certificate(ca_key.get(), "vidkeep stand-in CA", nullptr, nullptr,
                                     {{NID_basic_constraints, "critical,CA:TRUE"},
                                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}});

    Key server_key = new_key();
    Certificate server = new_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(),
                                         {{NID_basic_constraints, "critical,CA:FALSE"},
                                          {NID_key_usage, "critical,digitalSignature"},
                                          {NID_ext_key_usage, "serverAuth"},
                                          {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                          {NID_subject_key_identifier, "hash"},
                                          {NID_authority_key_identifier, "keyid:always"}});

    TlsFiles files{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    write_certificate(files.ca_file, ca.get());
    write_certificate(files.cert_file, server.get());
    write_key(files.key_file, server_key.get());
    return files;
}

}  // namespace standin
