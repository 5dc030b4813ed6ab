/*
 * Supplies the GLSL text that the renderer's programs are compiled from. Four vertex sources are
 * joined from shared pieces at compile time and exported as pointers into the joined arrays; the
 * rest are plain literals. Stages pair up by varying name and type: kSkinVs and kMeshVs feed
 * kLitFs, kInstancedLitVs feeds kInstancedLitFs, kInstancedVs and kLineVs fit kLineFs, and kGridVs
 * feeds kGridFs. A fragment input that is read but has no matching vertex output fails at link
 * time, so change both sides together.
 */
#include "RendererShaders.h"

#include <array>
#include <cstddef>

namespace orv::shaders {

namespace {

// Joins GLSL pieces into one source at compile time, so the programs that
// share inputs or outputs take them from one place.
template <std::size_t... N>
constexpr auto glsl(const char (&... parts)[N])
{
    // N counts each literal's own terminator, so every piece gives N - 1 characters and one byte
    // is added for the final null: "ab" and "c" need 2 + 1 + 1 = 4.
    std::array<char, ((N - 1) + ...) + 1> out{};
    std::size_t at = 0;
    auto append = [&](const char* part, std::size_t size) {
        // Stops before the piece's null; copied along, it would end the source early for a reader
        // of C strings.
        for (std::size_t i = 0; i + 1 < size; ++i)
            out[at++] = part[i];
    };
    (append(parts, N), ...);
    out[at] = '\0';
    return out;
}

constexpr char kVersion[] = "#version 330 core\n";

// A unit mesh drawn once per instance: the instance's model matrix and colour.
constexpr char kInstancedInputs[] = R"(layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_col;
layout(location = 2) in vec4 i0;
layout(location = 3) in vec4 i1;
layout(location = 4) in vec4 i2;
layout(location = 5) in vec4 i3;
layout(location = 6) in vec3 i_col;
uniform mat4 u_mvp;
out vec3 v_col;
)";

// What the skinned and the plain mesh programs hand to the lit fragment shader.
constexpr char kSurfaceOutputs[] = R"(out vec3 v_world;
out vec3 v_nrm;
out vec2 v_uv;
out vec3 v_col;
)";

// i0 to i3 are the columns of the model matrix. It is applied here, so u_mvp must not already
// contain it.
constexpr auto kInstancedVsText = glsl(kVersion, kInstancedInputs, R"(void main() {
    mat4 model = mat4(i0, i1, i2, i3);
    gl_Position = u_mvp * model * vec4(a_pos, 1.0);
    v_col = a_col * i_col;
}
)");

// The mesh has no normals, so they come from the position: beyond a radius of 0.5 around the y
// axis the normal is horizontal, else it is the position itself. (0.8, 0.3, 0) has 0.64 > 0.25 and
// gives (0.8, 0, 0); (0.3, 0.9, 0) has 0.09 and stays as it is.
constexpr auto kInstancedLitVsText = glsl(kVersion, kInstancedInputs, R"(out vec3 v_world;
out vec3 v_nrm;
void main() {
    mat4 model = mat4(i0, i1, i2, i3);
    vec4 w = model * vec4(a_pos, 1.0);
    vec3 on = (a_pos.x * a_pos.x + a_pos.z * a_pos.z > 0.25) ? vec3(a_pos.x, 0.0, a_pos.z) : a_pos;
    v_nrm = mat3(model) * on;
    v_world = w.xyz;
    v_col = a_col * i_col;
    gl_Position = u_mvp * w;
}
)");

// Blends up to four bones and divides by the weight really used: with weights 0.5 and 0.3 and the
// second joint out of range, the first bone counts fully. With no usable weight the vertex keeps
// its input position. Joints arrive as floats, hence the 0.5 before truncation. The 96 in the
// clamp must match the size of u_bones. The blended position is also v_world, so the bones must
// lead to the space of uCamPos.
constexpr auto kSkinVsText = glsl(kVersion, R"(layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_nrm;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in vec4 a_joints;
layout(location = 4) in vec4 a_weights;
uniform mat4 u_mvp;
uniform mat4 u_bones[96];
uniform vec3 u_color;
uniform int u_njoint;
)", kSurfaceOutputs, R"(void main() {
    int nj = clamp(u_njoint, 0, 96);
    vec3 p = vec3(0.0);
    vec3 n = vec3(0.0);
    float ws = 0.0;
    for (int k = 0; k < 4; ++k) {
        float w = a_weights[k];
        if (w <= 0.0) continue;
        int j = int(a_joints[k] + 0.5);
        if (j < 0 || j >= nj) continue;
        mat4 b = u_bones[j];
        ws += w;
        p += w * (b * vec4(a_pos, 1.0)).xyz;
        n += w * (mat3(b) * a_nrm);
    }
    if (ws > 1e-6) { p /= ws; n /= ws; } else { p = a_pos; n = a_nrm; }
    gl_Position = u_mvp * vec4(p, 1.0);
    v_world = p;
    v_nrm = n;
    v_uv = a_uv;
    v_col = u_color;
}
)");

// uMVP is applied straight to aPos and so must include the model matrix; uModel only serves the
// lighting values.
constexpr auto kMeshVsText = glsl(kVersion, R"(layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNrm;
layout(location = 2) in vec2 aUv;
layout(location = 3) in vec3 aColor;
uniform mat4 uMVP;
uniform mat4 uModel;
uniform int uUseSolid;
uniform int uUseVtxColor;
)", kSurfaceOutputs, R"(void main() {
    gl_Position = uMVP * vec4(aPos, 1.0);
    v_world = (uModel * vec4(aPos, 1.0)).xyz;
    v_nrm = mat3(uModel) * aNrm;
    v_uv = aUv;
    v_col = aColor;
}
)");

} // namespace

// The arrays have static storage, so these pointers stay valid for the whole run.
const char* const kInstancedVs = kInstancedVsText.data();
const char* const kInstancedLitVs = kInstancedLitVsText.data();
const char* const kSkinVs = kSkinVsText.data();
const char* const kMeshVs = kMeshVsText.data();

// gl_PointSize takes effect only while GL_PROGRAM_POINT_SIZE is enabled.
const char* const kLineVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec3 a_col;
uniform mat4 u_mvp;
uniform vec3 u_color;
uniform float u_pointSize;
out vec3 v_col;
void main() {
    gl_Position = u_mvp * vec4(a_pos, 1.0);
    v_col = a_col * u_color;
    gl_PointSize = u_pointSize;
}
)";

const char* const kLineFs = R"(#version 330 core
in vec3 v_col;
out vec4 frag;
void main() { frag = vec4(v_col, 1.0); }
)";

const char* const kGridVs = R"(#version 330 core
layout(location = 0) in vec3 a_pos;
layout(location = 1) in float a_major;
uniform mat4 u_mvp;
out vec3 v_pos;
out float v_major;
void main() {
    gl_Position = u_mvp * vec4(a_pos, 1.0);
    v_pos = a_pos;
    v_major = a_major;
}
)";

// The fade depends on the distance from the origin in the xz plane: at 1 it is 1 - 0.25 * 0.36 =
// 0.91, and from about 1.67 on it stays at 0.75. The result is in alpha, so it shows only with
// blending on.
const char* const kGridFs = R"(#version 330 core
in vec3 v_pos;
in float v_major;
out vec4 frag;
void main() {
    float d = length(v_pos.xz);
    float t = min(1.0, 0.6 * d);
    float fade = 1.0 - 0.25 * t * t;
    float g = mix(0.627, 0.706, v_major);
    frag = vec4(vec3(g), mix(0.50, 0.58, v_major) * fade);
}
)";

// Back faces get a flipped normal, so both sides are lit. Flat mode returns the plain colour;
// otherwise a surface turned away from both lights still keeps 0.45 of it.
const char* const kInstancedLitFs = R"(#version 330 core
in vec3 v_col;
in vec3 v_world;
in vec3 v_nrm;
uniform vec3 uCamPos;
uniform int uFlat;
uniform float uAlpha;
out vec4 frag;
void main() {
    vec3 n = normalize(v_nrm);
    if (!gl_FrontFacing) n = -n;
    if (uFlat != 0) { frag = vec4(v_col, uAlpha); return; }
    vec3 V = normalize(uCamPos - v_world);
    vec3 L = normalize(vec3(0.35, 0.85, 0.40));
    vec3 L2 = normalize(vec3(-0.55, 0.25, -0.35));
    float spec = pow(max(dot(n, normalize(L + V)), 0.0), 25.0);
    vec3 c = v_col * (0.45 + 0.85 * max(dot(n, L), 0.0) + 0.30 * max(dot(n, L2), 0.0)) + vec3(0.30 * spec);
    frag = vec4(c, uAlpha);
}
)";

// Texture colour is raised to 2.2 before lighting and the result to 1/2.2 at the end; v_col is
// used as it comes. The sensor shell branch ignores uMetal, uRough and uSteelMix and picks dark
// grey or red from v_col: (0.6, 0.2, 0.2) gives (0.4 - 0.12) * 4, clamped to 1, fully red. Looking
// straight along y makes the cross product zero, so a fixed axis replaces it before normalize.
// Elsewhere roughness 0.5 gives the exponent 2^5.5, about 45, and a negative uSteelMix blends
// towards the warm tone.
const char* const kLitFs = R"(#version 330 core
in vec3 v_world;
in vec3 v_nrm;
in vec2 v_uv;
in vec3 v_col;
uniform sampler2D uTex;
uniform int uHasTex;
uniform int uFlat;
uniform int uSensorShell;
uniform vec3 uCamPos;
uniform float uMetal;
uniform float uRough;
uniform float uSteelMix;
uniform float uLightGain;
out vec4 frag;
vec3 shade(vec3 n, vec3 V, vec3 L, vec3 lc, float k, vec3 albedo, float metal, float sh) {
    vec3 H = normalize(L + V);
    return lc * k * (albedo * (1.0 - metal) * max(dot(n, L), 0.0)
                     + mix(vec3(0.04), albedo, metal) * pow(max(dot(n, H), 0.0), sh));
}
void main() {
    vec3 n = normalize(v_nrm);
    if (!gl_FrontFacing) n = -n;
    vec3 V = normalize(uCamPos - v_world);
    vec3 albedo = v_col;
    if (uHasTex != 0) albedo *= pow(texture(uTex, v_uv).rgb, vec3(2.2));
    vec3 c;
    if (uSensorShell != 0) {
        float red = clamp((v_col.r - max(v_col.g, v_col.b) - 0.12) * 4.0, 0.0, 1.0);
        albedo = mix(vec3(0.18, 0.185, 0.195), vec3(0.50, 0.09, 0.075), red);
        float metal = mix(0.22, 0.08, red);
        float sh = pow(2.0, 11.0 * (1.0 - 0.38));
        if (uFlat != 0) {
            c = 0.34 * albedo + shade(n, V, normalize(vec3(0.0, 0.2, -1.0)), vec3(1.0), 0.70, albedo, metal, sh)
                + shade(n, V, normalize(vec3(0.0, 0.2, 1.0)), vec3(1.0), 0.70, albedo, metal, sh);
        } else {
            vec3 right = cross(V, vec3(0.0, 1.0, 0.0));
            right = length(right) <= 1e-4 ? vec3(1.0, 0.0, 0.0) : normalize(right);
            vec3 L1 = normalize(V + vec3(0.0, 0.55, 0.0) + 0.35 * right);
            vec3 L2 = normalize(-0.15 * V + vec3(0.0, 0.22, 0.0) - 0.55 * right);
            float k = max(dot(n, L1), 0.0);
            k *= k;
            float nv = 1.0 - max(dot(n, V), 0.0);
            c = albedo * (0.14 + 0.50 * k) + shade(n, V, L1, vec3(1.0), 0.95, albedo, metal, sh)
                + shade(n, V, L2, vec3(0.72, 0.80, 0.92), 0.20, albedo, metal, sh) + albedo * nv * nv * nv * 0.16;
        }
    } else {
        float metal = uMetal;
        float steel = uSteelMix;
        if (steel > 0.0 && uHasTex == 0) steel = 0.45;
        if (steel > 0.0) albedo = mix(albedo, vec3(0.62, 0.69, 0.76), steel);
        if (steel < 0.0) albedo = mix(albedo, vec3(0.86, 0.70, 0.46), -steel);
        float sh = pow(2.0, 11.0 * (1.0 - clamp(uRough, 0.04, 1.0)));
        c = albedo * (uFlat != 0 ? 0.35 : 0.20);
        if (uFlat != 0) {
            c += shade(n, V, normalize(vec3(0.0, 0.2, -1.0)), vec3(1.0), 0.70, albedo, metal, sh)
                 + shade(n, V, normalize(vec3(0.0, 0.2, 1.0)), vec3(1.0), 0.70, albedo, metal, sh);
        } else {
            c += shade(n, V, normalize(vec3(0.55, 1.0, 0.55)), vec3(1.0), 1.15, albedo, metal, sh);
            c += shade(n, V, normalize(vec3(-0.65, 0.55, 0.45)), vec3(1.0), 1.05, albedo, metal, sh);
            c += shade(n, V, normalize(vec3(0.05, -0.55, -0.35)), vec3(0.78, 0.85, 0.94), 0.55, albedo, metal, sh);
            c += shade(n, V, normalize(vec3(0.0, 0.2, -1.0)), vec3(1.0), 0.85, albedo, metal, sh);
            vec3 R = reflect(-V, n);
            c += mix(vec3(0.04), albedo, metal) * pow(max(R.y, 0.0), 1.5) * (metal > 0.4 ? 0.35 : 0.08);
            if (metal > 0.4) { c += vec3(0.04, 0.12, 0.12) * 0.18; c *= 1.12; }
        }
    }
    c *= uLightGain;
    frag = vec4(pow(clamp(c, 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}
)";

} // namespace orv::shaders
