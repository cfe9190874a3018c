// libFuzzer entry point for the signalling channel's message reading: every input is one pushed
// message, dispatched on a real internal notifier whose handlers translate each delivered record
// into the application's record, as the library object does. The dispatch never throws, and
// exactly one handler runs for a delivered message and none for any other outcome.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "internal/async/task_queue.hpp"
#include "internal/nuvik/rest/websocket_events.hpp"
#include "public/nuvik/notification_translation.hpp"

namespace {

using namespace nuvik;

class translating_notifier {
public:
    translating_notifier() {
        translate_on<ActiveSpeakerChange, ConferenceMessageReceived, InvitationReceivedEvent,
                     ParticipantJoinedNotification, ParticipantLeftNotification,
                     ActiveParticipantsEvent, ConferenceStatusNotification,
                     ConferenceCreatedNotification, ConferenceEndedNotification>();
        count_on<OfferCreated, ParticipantUpdated, ParticipantAdded, HmxsMetricEvent,
                 VideoForwadedChanged, ConferenceDestroyedPush, OwnParticipantSwitched>();
    }

    internal_notifier& notifier() { return notifier_; }

    int handled = 0;

private:
    template <class... Records>
    void translate_on() {
        (ids_.push_back(notifier_.add_handler<Records>([this](const Records& record) {
            ++handled;
            // The notifier drops what a handler throws; a translation must not throw at all.
            try {
                static_cast<void>(zarvo::parla::translate(record));
            } catch (...) {
                parla_fuzz::require(false, "a translation threw");
            }
        })),
         ...);
    }

    template <class... Records>
    void count_on() {
        (ids_.push_back(notifier_.add_handler<Records>([this](const Records&) { ++handled; })),
         ...);
    }

    std::unique_ptr<task_queue> queue_ = task_queue::create("fuzz_push");
    internal_notifier notifier_{*queue_};
    std::vector<std::unique_ptr<notifier_handler_id_t>> ids_;
};

translating_notifier& dispatcher() {
    static translating_notifier instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    parla_fuzz::log_everything_nowhere();
    dispatcher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    translating_notifier& target = dispatcher();
    target.handled = 0;
    websocket_message_outcome outcome = websocket_message_outcome::failed;
    try {
        outcome = handle_websocket_message(text, target.notifier());
    } catch (...) {
        parla_fuzz::require(false, "the dispatch threw");
    }
    parla_fuzz::require(target.handled == (outcome == websocket_message_outcome::delivered ? 1 : 0),
                        "handlers run once for a delivered message, never otherwise");
    return 0;
}
