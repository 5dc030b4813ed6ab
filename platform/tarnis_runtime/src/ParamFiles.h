// Reads and checks the decoupling parameter files handed to the runtime's
// initialize: one TX blob, up to six RX blobs. Used on the runtime's thread.
#pragma once

#include "ParamBlob.h"

#include <string>
#include <vector>

namespace orvelle_magsensor::detail {

struct LoadedParams {
    orv::wire::TxParams tx;
    orv::wire::RxParams rx[6];
    bool hasRx[6] = {};
};

// paths[0] TX, paths[1 + c] RX channel c ("" = none). False with error lines
// when the TX file or the list is unusable or no RX file is; a bad RX file only
// adds an error line. Lines are appended to the lists when given.
bool loadParamFiles(const std::vector<std::string>& paths, LoadedParams* out,
                    std::vector<std::string>* info, std::vector<std::string>* errors);

} // namespace orvelle_magsensor::detail
