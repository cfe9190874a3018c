// libFuzzer entry point for the statistics filter: the input holds two samples of the engine's
// statistics texts, separated by a group separator (0x1D); each sample holds entries separated
// by a record separator (0x1E), each entry a key, a unit separator (0x1F) and the key's text.
// The first sample is filtered on its own, the second against the first. Each filtering gives
// its sample or throws `zarvo::parla::json_exception`; a kept object holds only members of its
// type's set and the two bit rates, and UndefinedBehaviorSanitizer stops on signed overflow.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "internal/nuvik/components/telemetry_stats_filter.hpp"
#include "zarvo/parla/exception.hpp"

namespace {

using parla_fuzz::require;

constexpr char sample_separator = '\x1D';
constexpr char entry_separator = '\x1E';
constexpr char key_separator = '\x1F';

std::map<std::string, std::string> read_sample(std::string_view text) {
    std::map<std::string, std::string> stats;
    for (const std::string_view entry : parla_fuzz::split(text, entry_separator)) {
        const std::size_t at = entry.find(key_separator);
        if (at == std::string_view::npos) {
            stats[std::to_string(stats.size())] = std::string(entry);
        } else {
            stats[std::string(entry.substr(0, at))] = std::string(entry.substr(at + 1));
        }
    }
    return stats;
}

bool carries_bitrates(std::string_view type) {
    return type == "inbound-rtp" || type == "outbound-rtp" || type == "candidate-pair";
}

void check_kept_object(const boost::json::value& kept, bool first_sample) {
    const boost::json::object* object = kept.if_object();
    require(object != nullptr, "a kept element is an object");
    const boost::json::value* type = object->if_contains("type");
    require(type != nullptr && type->is_string(), "a kept object keeps its type");
    const auto& filter = nuvik::webrtc_stats_filter();
    const auto set = filter.find(std::string_view(type->get_string()));
    require(set != filter.end(), "a kept object has a type of the filter");
    int rates = 0;
    for (const auto& member : *object) {
        if (member.key() == "bitrateReceived" || member.key() == "bitrateSent") {
            require(member.value().is_int64(), "a bit rate is a signed integer");
            ++rates;
            continue;
        }
        require(set->second.count(member.key()) == 1, "a kept member is in its type's set");
    }
    require(rates == 0 || (rates == 2 && carries_bitrates(set->first)),
            "both bit rates or none, and only for the types that carry them");
    require(!first_sample || rates == 0, "no bit rate without a previous sample");
    if (set->first == "candidate-pair") {
        const boost::json::value* nominated = object->if_contains("nominated");
        require(nominated != nullptr && nominated->is_bool() && nominated->get_bool(),
                "a kept candidate pair is nominated");
    }
}

void check_filtered(const std::map<std::string, std::string>& stats,
                    const nuvik::filtered_webrtc_stats& filtered, bool first_sample) {
    require(filtered.metrics.size() == filtered.fresh_samples.size(),
            "every kept key has its previous sample, and only those");
    for (const auto& [key, kept] : filtered.metrics) {
        require(stats.count(key) == 1, "a kept key is one of the sample's");
        const auto fresh = filtered.fresh_samples.find(key);
        require(fresh != filtered.fresh_samples.end(), "a kept key has its previous sample");
        const boost::json::array* elements = kept.get().if_array();
        require(elements != nullptr, "a key keeps an array");
        require(elements->size() <= fresh->second.size(), "the filter only removes elements");
        for (const boost::json::value& element : *elements) {
            check_kept_object(element, first_sample);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    nuvik::webrtc_stats_filter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t at = input.find(sample_separator);
    const auto first = read_sample(input.substr(0, at));
    const auto second = at == std::string_view::npos ? first : read_sample(input.substr(at + 1));
    try {
        const nuvik::filtered_webrtc_stats earlier = nuvik::filter_webrtc_stats(first, {});
        check_filtered(first, earlier, true);
        const nuvik::filtered_webrtc_stats later =
            nuvik::filter_webrtc_stats(second, earlier.fresh_samples);
        check_filtered(second, later, false);
    } catch (const zarvo::parla::json_exception&) {
        // A text that is not JSON fails its whole sample.
    }
    return 0;
}
