// A generated skin-tone base-colour texture, PNG bytes. orvelle-assets only; one thread.
#pragma once

#include <vector>

namespace orv::assets {

std::vector<unsigned char> skinTexturePng(int size);

} // namespace orv::assets
