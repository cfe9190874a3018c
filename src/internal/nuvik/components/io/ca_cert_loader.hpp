#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zarvo/parla/exception.hpp"

namespace nuvik {

/// Loads the bytes of the trust store of one socket: the PEM file named by the environment
/// variable ZARVO_PARLA_CA_CERT_FILE when it is set, not empty and readable, else the built-in
/// bundle; an override that is set but cannot be used is logged as a warning with its reason.
/// Whether the bytes hold certificates is found out by whoever adds them to a TLS context.
class ca_cert_loader {
public:
    /// A failure to read the override file; never leaves the loader.
    class exception : public zarvo::parla::security_check_exception {
    public:
        explicit exception(const std::string& message);
        ~exception() override;
    };

    /// Reads the variable and the file now; never throws for file problems.
    ca_cert_loader();

    const std::vector<unsigned char>& ca_certs() const { return certs; }

private:
    /// The override file, or the built-in bundle when there is none or it cannot be read.
    void load_cert_file();
    /// Reads the whole file; throws `exception`.
    void load_cert_file(const std::string& path);
    /// The override path, empty when unset; throws `exception` when it names no regular file.
    static std::string cert_path_from_env_var();
    void load_cert_file(const unsigned char* bytes, std::size_t length);

    std::vector<unsigned char> certs;
};

}  // namespace nuvik
