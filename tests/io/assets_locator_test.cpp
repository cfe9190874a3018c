// Where the noise-reduction plug-in and its model are looked for, and what is found there.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "internal/nuvik/components/io/assets_locator_desktop.hpp"
#include "internal/nuvik/components/io/logger.hpp"

namespace {

namespace fs = std::filesystem;
using nuvik::assets_locator;

struct naming_case {
    const char* own_file;
    const char* library;
    const char* model;
};

TEST(AssetsLocatorNaming, ReplacesTheStemBesideTheLibrary) {
    const std::vector<naming_case> cases = {
        // Linux names, with and without the version after ".so".
        {"/opt/app/libzarvo_parla_sdk.so", "/opt/app/libhmdnr.so", "/opt/app/model.dnr"},
        {"/opt/app/libzarvo_parla_sdk.so.2", "/opt/app/libhmdnr.so", "/opt/app/model.dnr"},
        {"/opt/app/libzarvo_parla_sdk.so.2.2.0", "/opt/app/libhmdnr.so", "/opt/app/model.dnr"},
        // Other extensions keep the rule of the last dot.
        {"/opt/app/libzarvo_parla_sdk.dylib", "/opt/app/libhmdnr.dylib", "/opt/app/model.dnr"},
        {"/opt/app/libzarvo_parla_sdk.sox", "/opt/app/libhmdnr.sox", "/opt/app/model.dnr"},
        // Only the last occurrence of the stem, the one in the file name, is replaced.
        {"/opt/zarvo_parla_sdk/libzarvo_parla_sdk.so.2", "/opt/zarvo_parla_sdk/libhmdnr.so",
         "/opt/zarvo_parla_sdk/model.dnr"},
        // No dot after the stem: the replacement runs to the end.
        {"/opt/app/libzarvo_parla_sdk", "/opt/app/libhmdnr", "/opt/app/model.dnr"},
        {"/opt/v1.0/libzarvo_parla_sdk", "/opt/v1.0/libhmdnr", "/opt/v1.0/model.dnr"},
        // A ".so" in a directory name is not the library's.
        {"/opt/x.so/libzarvo_parla_sdk", "/opt/x.so/libhmdnr", "/opt/x.so/model.dnr"},
        // Without the stem nothing is derived.
        {"/opt/app/libother.so.2", "next to: /opt/app/libother.so.2", ""},
        {"", "next to: ", ""},
    };
    for (const naming_case& c : cases) {
        SCOPED_TRACE(c.own_file);
        const assets_locator::candidates found = assets_locator::dnr_candidates(c.own_file);
        EXPECT_EQ(found.library, c.library);
        EXPECT_EQ(found.model, c.model);
    }
}

/// A directory of its own with a library file in it, and the log lines written meanwhile.
class AssetsLocatorFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nuvik::logger::set_log_level(zarvo::parla::log_level::debug);
        spdlog::default_logger_raw()->sinks().push_back(
            std::make_shared<spdlog::sinks::ostream_sink_mt>(captured()));
    }

    static std::ostringstream& captured() {
        static std::ostringstream lines;
        return lines;
    }

    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("assets-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        own_file = dir / "libzarvo_parla_sdk.so.2";
        touch(own_file);
        captured().str("");
    }

    void TearDown() override { fs::remove_all(dir); }

    static void touch(const fs::path& file) { std::ofstream(file.string()) << "x"; }

    std::string log() const { return captured().str(); }

    fs::path dir;
    fs::path own_file;
};

TEST_F(AssetsLocatorFiles, FindsPlugInAndModel) {
    touch(dir / "libhmdnr.so");
    touch(dir / "model.dnr");
    const auto paths = assets_locator::locate_dnr_files(own_file);
    EXPECT_EQ(paths.library_path, (dir / "libhmdnr.so").string());
    EXPECT_EQ(paths.model_path, (dir / "model.dnr").string());
    EXPECT_NE(log().find("DNR library (" + paths.library_path + ") and its model file (" +
                         paths.model_path + ") loaded"),
              std::string::npos)
        << log();
}

TEST_F(AssetsLocatorFiles, RunsWithoutEitherFile) {
    touch(dir / "libhmdnr.so");
    const auto without_model = assets_locator::locate_dnr_files(own_file);
    EXPECT_TRUE(without_model.library_path.empty());
    EXPECT_TRUE(without_model.model_path.empty());
    EXPECT_NE(log().find("Could not find DNR library (" + (dir / "libhmdnr.so").string() +
                         ") or its model file (" + (dir / "model.dnr").string() +
                         "). Running without DNR."),
              std::string::npos)
        << log();

    fs::remove(dir / "libhmdnr.so");
    touch(dir / "model.dnr");
    EXPECT_TRUE(assets_locator::locate_dnr_files(own_file).library_path.empty());
}

TEST_F(AssetsLocatorFiles, PlugInDirectoryCountsAsPresent) {
    fs::create_directory(dir / "libhmdnr.so");
    touch(dir / "model.dnr");
    EXPECT_EQ(assets_locator::locate_dnr_files(own_file).library_path,
              (dir / "libhmdnr.so").string());
}

TEST_F(AssetsLocatorFiles, LibraryWithoutTheStemIsReported) {
    touch(dir / "libhmdnr.so");
    touch(dir / "model.dnr");
    const fs::path other = dir / "libother.so";
    EXPECT_TRUE(assets_locator::locate_dnr_files(other).library_path.empty());
    EXPECT_NE(log().find("Could not find DNR library (next to: " + other.string() +
                         ") or its model file (). Running without DNR."),
              std::string::npos)
        << log();
}

// A directory on the way that cannot be searched is an error, not a missing file. A symbolic
// link to itself stands for it: unlike a directory without permissions, it binds the superuser
// too, as whom CI runs.
TEST_F(AssetsLocatorFiles, UnsearchableDirectoryThrows) {
    const fs::path loop = dir / "loop";
    fs::create_directory_symlink(loop, loop);
    try {
        assets_locator::locate_dnr_files(loop / "libzarvo_parla_sdk.so");
        ADD_FAILURE() << "nothing thrown";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << error.what();
        EXPECT_EQ(error.path1(), loop / "libhmdnr.so");
    }
    EXPECT_EQ(log().find("DNR"), std::string::npos) << "neither found nor missing: " << log();
}

// In this test program the library's code is linked into the executable, whose name lacks the
// stem: the lookup runs, finds nothing and throws nothing.
TEST(AssetsLocatorOwnFile, LooksBesideTheFileHoldingTheCode) {
    const auto paths = assets_locator::get_dnr_files_paths();
    EXPECT_TRUE(paths.library_path.empty());
    EXPECT_TRUE(paths.model_path.empty());
}

}  // namespace
