#include "internal/nuvik/components/conference.hpp"

namespace nuvik {

async_result<void> conference::prepare_destruction() {
    return make_resolved<void>();
}

}  // namespace nuvik
