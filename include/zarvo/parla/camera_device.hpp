#pragma once

#include <string>

namespace zarvo::parla {

/// A camera. An empty `unique_id` stands for no camera where a camera change is announced.
struct camera_device {
    std::string display_name;
    std::string unique_id;
};

}  // namespace zarvo::parla
