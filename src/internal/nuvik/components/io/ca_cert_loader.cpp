/*
 * Fills the loader's byte vector once, at construction, from the override file or from the
 * embedded bundle. The path check and the file read report trouble by throwing, and the overload
 * without arguments catches whatever they throw and goes on to the built-in bytes. The vector is
 * replaced only after a complete read, so no partly read file is left in it.
 */
#include "internal/nuvik/components/io/ca_cert_loader.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "internal/nuvik/components/io/cacert_pem.hpp"
#include "internal/nuvik/components/io/logger.hpp"

namespace nuvik {

ca_cert_loader::exception::exception(const std::string& message)
    : zarvo::parla::security_check_exception(message) {}

ca_cert_loader::exception::~exception() = default;

ca_cert_loader::ca_cert_loader() {
    load_cert_file();
}

void ca_cert_loader::load_cert_file() {
    try {
        const std::string path = cert_path_from_env_var();
        if (!path.empty()) {
            load_cert_file(path);
            return;
        }
    } catch (const std::exception& e) {
        // An unusable override falls back to the built-in roots; said aloud, since those trust
        // far more servers than the file meant to.
        NUVIK_LOG_WARNING << "ZARVO_PARLA_CA_CERT_FILE is not used: " << e.what()
                          << "; trusting the built-in roots";
    } catch (...) {
        NUVIK_LOG_WARNING << "ZARVO_PARLA_CA_CERT_FILE is not used: " << std::current_exception()
                          << "; trusting the built-in roots";
    }
    load_cert_file(cacert_pem, cacert_pem_len);
}

std::string ca_cert_loader::cert_path_from_env_var() {
    const char* value = std::getenv("ZARVO_PARLA_CA_CERT_FILE");
    if (value == nullptr || *value == '\0') {
        return {};
    }
    std::string path(value);
    // The status call follows symbolic links, so a link to a regular file passes, while a
    // directory or a pipe is refused before its size is asked for.
    if (!std::filesystem::is_regular_file(std::filesystem::status(path))) {
        throw exception("The CA certificate file override set, but file not found");
    }
    return path;
}

void ca_cert_loader::load_cert_file(const std::string& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        throw exception("Can not open the certificate file");
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // A failed seek or a position of -1 must stop here, because the cast below would turn a
    // negative size into a huge length.
    if (!file || size < 0) {
        throw exception("Error reading certificate file");
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), size);
    // A file that shrank after its size was taken gives a short read and is refused whole.
    if (!file || file.gcount() != size) {
        throw exception("Error reading certificate file");
    }
    certs = std::move(bytes);
}

void ca_cert_loader::load_cert_file(const unsigned char* bytes, std::size_t length) {
    certs.assign(bytes, bytes + length);
}

}  // namespace nuvik
