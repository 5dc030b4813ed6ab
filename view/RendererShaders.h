// GLSL 3.30 sources of the renderer's six programs. Constant data; any thread.
#pragma once

namespace orv::shaders {

extern const char* const kLineVs;
extern const char* const kLineFs;
extern const char* const kGridVs;
extern const char* const kGridFs;
extern const char* const kInstancedVs;
extern const char* const kInstancedLitVs;
extern const char* const kInstancedLitFs;
extern const char* const kSkinVs;
extern const char* const kMeshVs;
extern const char* const kLitFs;

} // namespace orv::shaders
