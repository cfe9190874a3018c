/*
 * Checks which certificate bytes ca_cert_loader hands out: the bundle compiled into the library,
 * or the content of the file that ZARVO_PARLA_CA_CERT_FILE names if that file can be used. The
 * variable belongs to the whole process and takes effect when a loader is constructed, so each
 * case sets it first and builds a fresh loader afterwards. The fixture supplies the files and
 * clears the variable again, while the last test needs neither and parses the built-in bundle with
 * OpenSSL.
 */
#include "internal/nuvik/components/io/ca_cert_loader.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/nuvik/components/io/cacert_pem.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;

// Two pointers in braces select the vector's range constructor, as they cannot convert to unsigned
// char. The length comes from cacert_pem_len, so no terminator is relied on.
std::vector<unsigned char> built_in() {
    return {nuvik::cacert_pem, nuvik::cacert_pem + nuvik::cacert_pem_len};
}

/// A scratch folder and the override variable, both undone at the end.
class CaCertLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel out of each other's
        // folder.
        dir_ = fs::temp_directory_path() /
               ("parla_ca_loader_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        ::unsetenv("ZARVO_PARLA_CA_CERT_FILE");
        // Deleting a file needs rights on its folder, not on the file, so this is enough to remove
        // unreadable.pem too.
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }

    // Replaces an existing file of that name. The temporary stream closes at the end of its
    // statement, so the content is on disk before the path is returned.
    fs::path write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static void set_override(const std::string& value) {
        ::setenv("ZARVO_PARLA_CA_CERT_FILE", value.c_str(), 1);
    }

    fs::path dir_;
};

TEST_F(CaCertLoaderTest, UsesTheBuiltInBundleWithoutAUsableOverride) {
    const fs::path unreadable = write("unreadable.pem", "-----BEGIN CERTIFICATE-----\n");
    fs::permissions(unreadable, fs::perms::none);
    // A superuser can open the file despite its empty permissions, so the attempt itself decides
    // whether the case can be tested.
    const bool can_make_unreadable = !std::ifstream(unreadable).is_open();

    ::unsetenv("ZARVO_PARLA_CA_CERT_FILE");
    EXPECT_EQ(nuvik::ca_cert_loader().ca_certs(), built_in()) << "unset";
    // In turn: an empty value, a directory, a path that does not exist and a device. None of them
    // may replace the built-in bundle.
    for (const std::string& value : {std::string(), dir_.string(), (dir_ / "missing.pem").string(),
                                     std::string("/dev/null")}) {
        set_override(value);
        EXPECT_EQ(nuvik::ca_cert_loader().ca_certs(), built_in()) << "'" << value << "'";
    }
    if (can_make_unreadable) {
        set_override(unreadable.string());
        EXPECT_EQ(nuvik::ca_cert_loader().ca_certs(), built_in()) << "unreadable";
    }
}

TEST_F(CaCertLoaderTest, AnOverrideThatCannotBeUsedIsLoggedAsAWarningWithItsReason) {
    // Has to exist before the first loader is built, or its warning would be missed.
    const parla_test::log_capture log;
    const fs::path unreadable = write("unreadable.pem", "-----BEGIN CERTIFICATE-----\n");
    fs::permissions(unreadable, fs::perms::none);
    struct warning_case {
        std::string value;
        std::string reason;  // empty: no warning
    };
    // An empty value counts as no override and stays silent, as does a file that is used, even
    // with the content "x". A directory, a missing path and a device share one reason.
    std::vector<warning_case> cases = {
        {"", ""},
        {dir_.string(), "The CA certificate file override set, but file not found"},
        {(dir_ / "missing.pem").string(),
         "The CA certificate file override set, but file not found"},
        {"/dev/null", "The CA certificate file override set, but file not found"},
        {write("usable.pem", "x").string(), ""},
    };
    if (!std::ifstream(unreadable).is_open()) {  // root reads it anyway
        cases.push_back({unreadable.string(), "Can not open the certificate file"});
    }
    for (const warning_case& c : cases) {
        SCOPED_TRACE("'" + c.value + "'");
        // The capture keeps the lines of earlier cases, so only those past this count belong to
        // the current loader.
        const std::size_t before = log.lines().size();
        set_override(c.value);
        const nuvik::ca_cert_loader loader;
        const auto lines = log.lines();
        std::vector<std::string> added;
        for (std::size_t i = before; i < lines.size(); ++i) {
            added.push_back(lines[i].text);
        }
        if (c.reason.empty()) {
            EXPECT_TRUE(added.empty());
        } else {
            // Comparing the whole vector also demands that the warning is logged exactly once.
            EXPECT_EQ(added, std::vector<std::string>{"ZARVO_PARLA_CA_CERT_FILE is not used: " +
                                                      c.reason + "; trusting the built-in roots"});
        }
    }
}

TEST_F(CaCertLoaderTest, TakesAReadableOverrideWholeAndUnchecked) {
    // The explicit length keeps the embedded NUL, at which a plain C string would end after 19
    // characters. The 27 are 17 letters and spaces, CR, LF, NUL, "binary" and the literal's own
    // terminator.
    const std::string text = std::string("not a certificate\r\n\0binary", 27);
    set_override(write("override.pem", text).string());
    const auto loaded = nuvik::ca_cert_loader().ca_certs();
    EXPECT_EQ(std::string(loaded.begin(), loaded.end()), text);

    // An empty regular file is a usable override and gives an empty result, unlike /dev/null
    // above, which falls back to the built-in bundle.
    set_override(write("empty.pem", "").string());
    EXPECT_TRUE(nuvik::ca_cert_loader().ca_certs().empty());

    // Read again by every loader: a changed file counts from the next one on.
    const fs::path changing = write("changing.pem", "first");
    set_override(changing.string());
    // Must be built before the file is rewritten: it keeps the bytes it loaded, although they are
    // compared only later.
    nuvik::ca_cert_loader before;
    write("changing.pem", "second");
    nuvik::ca_cert_loader after;
    // begin() and end() come from separate calls, so ca_certs() has to refer to one container held
    // by the loader.
    EXPECT_EQ(std::string(before.ca_certs().begin(), before.ca_certs().end()), "first");
    EXPECT_EQ(std::string(after.ca_certs().begin(), after.ca_certs().end()), "second");
}

TEST(CaCertBundleTest, HoldsTheTwoPublicRootsInOrderAndNothingElse) {
    const std::string text(reinterpret_cast<const char*>(nuvik::cacert_pem), nuvik::cacert_pem_len);
    // The BIO reads text in place without copying it, so text is declared first and outlives it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    std::vector<std::string> subjects;
    // The reader returns null once no further certificate can be read, which ends the loop. Each
    // certificate is owned here and freed after its name has been copied.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        char name[256];
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof(name));
        subjects.emplace_back(name);
        X509_free(cert);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"ISRG Root X1", "DigiCert Global Root CA"}));
    // The PEM reader skips text around the blocks, so both ends are compared separately. The
    // closing line is 25 characters plus a newline, hence 26.
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0U);
    EXPECT_EQ(text.substr(text.size() - 26), "-----END CERTIFICATE-----\n");
}

}  // namespace
