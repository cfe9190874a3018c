// libFuzzer entry point for the JSON reader: every input is parsed and read with the readers of
// the sample messages. A read may deliver its record or throw `zarvo::parla::json_exception`;
// any other exception escapes and is reported as a crash, like a sanitizer finding.
//
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DPARLA_FUZZ=ON \
//         -DPARLA_SANITIZE=address -DPARLA_BUILD_BENCH=OFF
//   cmake --build build/fuzz --target parla_json_reader_fuzzer
//   build/fuzz/fuzz/parla_json_reader_fuzzer -dict=fuzz/json_reader.dict -max_len=65536 CORPUS_DIR

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/sample_records.hpp"
#include "zarvo/parla/exception.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        parla_sample::parse_and_read_with_every_sample(text);
    } catch (const zarvo::parla::json_exception&) {
        // Rejected by the parser: the expected outcome for most inputs.
    }
    return 0;
}
