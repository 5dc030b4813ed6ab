// Parameter blobs as they come off the glove or out of the cache: TX and RX.
#include "ParamBlob.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> blob(data, size);
    std::string error;
    orv::wire::TxParams tx;
    const bool txOk = orv::wire::parseTxBlob(blob, &tx, &error);
    orv::wire::RxParams rx;
    const bool rxOk = orv::wire::parseRxBlob(blob, &rx, &error);
    if (txOk && rxOk) {
        // A blob accepted as both would put parameters where they do not belong.
        __builtin_trap();
    }
    return 0;
}
