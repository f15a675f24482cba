#pragma once

#include <filesystem>

namespace standin {

// PEM files of a throwaway certificate authority and of a server certificate it signed for
// IP 127.0.0.1 and DNS localhost. Clients trust ca_file; the server loads cert_file and key_file.
struct TlsFiles {
    std::filesystem::path ca_file;
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// Makes fresh P-256 keys and both certificates and writes them into folder, which must exist.
// Throws std::runtime_error with OpenSSL's reason when a step fails.
TlsFiles make_tls_files(const std::filesystem::path& folder);

}  // namespace standin
