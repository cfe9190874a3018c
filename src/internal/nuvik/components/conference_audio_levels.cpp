// The participants' audio levels, asked of the media engine at most once per window.
#include <string>
#include <utility>
#include <vector>

#include "internal/nuvik/components/conference.hpp"
#include "internal/nuvik/components/io/logger.hpp"
#include "internal/nuvik/components/level_refresh_window_hook.hpp"
#include "zarvo/parla/exception.hpp"

namespace nuvik {

namespace {

/// A participant is listed from this level on, compared in double precision.
constexpr double listing_threshold = 0.05;

/// The level of the first entry for `participant_id`; 0 for a participant the engine left out.
float reported_level(const std::vector<zarvo::parla::audio_level>& report,
                     const std::string& participant_id) {
    for (const auto& entry : report) {
        if (entry.participant_id == participant_id) {
            return entry.level;
        }
    }
    return 0.0F;
}

}  // namespace

async_result<void> conference::refresh_audio_levels() {
    if (comm::TimePoint::Now() < next_level_refresh_) {
        return make_resolved<void>();
    }
    if (!media_) {
        // Only a joined conference is asked; without media there is nothing to report.
        return make_failed<void>(std::make_exception_ptr(
            zarvo::parla::conference_exception("Audio levels need the conference's media")));
    }
    // A refresh in flight is not shared: an overlapping one asks again, and the one that
    // completes last sets the window.
    return media_->get_audio_levels().then(
        [this](std::vector<zarvo::parla::audio_level>&& report) {
            NUVIK_LOG_DEBUG << "Audio levels size: " << report.size();
            for (auto& [id, record] : participants_) {
                const float level = reported_level(report, id);
                NUVIK_LOG_DEBUG << "Update participant of id: " << id << " to level " << level
                                << " from " << record.audio_level;
                record.audio_level = level;
            }
            next_level_refresh_ = comm::TimePoint::Now() + level_refresh_window_hook::current();
        },
        [](const std::exception_ptr&) { NUVIK_LOG_WARNING << "Failed to get audio levels"; });
}

async_result<float> conference::get_audio_level(const std::string& participant_id) {
    return guard_.protect()
        .then([this] { return refresh_audio_levels(); })
        .then([this, participant_id] {
            const auto found = participants_.find(participant_id);
            if (found == participants_.end()) {
                throw zarvo::parla::conference_exception("Participant does not exist!");
            }
            return found->second.audio_level;
        })
        .forward();
}

async_result<std::vector<zarvo::parla::audio_level>> conference::get_all_audio_levels() {
    return guard_.protect()
        .then([this] { return refresh_audio_levels(); })
        .then([this] {
            std::vector<zarvo::parla::audio_level> listed;
            for (const auto& [id, record] : participants_) {
                // A level that is not a number fails the comparison and stays out.
                if (static_cast<double>(record.audio_level) >= listing_threshold) {
                    listed.push_back({id, record.audio_level});
                }
            }
            return listed;
        })
        .forward();
}

}  // namespace nuvik
