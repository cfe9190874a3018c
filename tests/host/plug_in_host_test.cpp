// A host program linked against libzarvo_parla_sdk.so, as the demo is: the library finds the
// stand-in noise-reduction plug-in that the build places beside its file, and hands both paths
// to the engine core. (Test programs that link the library's code in look beside themselves,
// find nothing and run without the plug-in; the library object tests cover that path.)
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zarvo/parla/refresh_token.hpp"
#include "zarvo/parla/sdk.hpp"
#include "zarvo/parla/testing/media_engine_controls.hpp"

namespace {

namespace controls = zarvo::parla::internal::testing;
namespace fs = std::filesystem;

// {"exp":1577840400}, long past: accepted, and expired at once.
constexpr char expired_token[] = "e30.eyJleHAiOjE1Nzc4NDA0MDB9.c2ln";

TEST(HostPlugIn, TheStandInBesideTheLibraryReachesTheEngineCore) {
    controls::reset();
    std::unique_ptr<zarvo::parla::sdk> library = zarvo::parla::sdk::create(
        expired_token, [](std::unique_ptr<zarvo::parla::refresh_token>) {});
    const std::optional<controls::core_snapshot> core = controls::core_state();
    library.reset();
    ASSERT_TRUE(core.has_value());

    const fs::path beside_library(PARLA_SDK_LIBRARY_DIR);
    ASSERT_FALSE(core->dnr.library_path.empty()) << "the plug-in was not found";
    EXPECT_TRUE(fs::equivalent(core->dnr.library_path, beside_library / "libhmdnr.so"))
        << core->dnr.library_path;
    EXPECT_TRUE(fs::equivalent(core->dnr.model_path, beside_library / "model.dnr"))
        << core->dnr.model_path;
}

}  // namespace
