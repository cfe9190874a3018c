#include "zarvo/parla/sdk.hpp"

namespace zarvo::parla {

sdk::~sdk() = default;

}  // namespace zarvo::parla
