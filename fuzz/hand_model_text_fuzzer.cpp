// The hand model's reading of a calibration text into geometry, either side.
#include "HandModel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    orv::handmodel::HandGeometry geometry;
    std::string error;
    orv::handmodel::geometryFromCalibrationText(text, &geometry, &error);
    orv::handmodel::geometryFromCalibrationText(text, false, &geometry, &error);
    return 0;
}
