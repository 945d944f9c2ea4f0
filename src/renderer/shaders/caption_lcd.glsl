#version 450
// The caption with per-subpixel coverage: each destination channel keeps
// (1 - its coverage) of the background, by dual-source blending.

#extension GL_GOOGLE_include_directive : require
#include "common.glsl"

layout(set = 0, binding = 0, std140) uniform U {
  vec4 rect;
  vec4 params;
} u;

#ifdef VERTEX_STAGE
layout(location = 0) out VsOut { vec2 uv; } o;

void vs_main() {
  uint vi = uint(gl_VertexIndex);
  float ux = float(vi & 1u);
  float uy = float(vi >> 1u);
  gl_Position = vec4(mix(u.rect.x, u.rect.z, ux), mix(u.rect.y, u.rect.w, uy), 0.0, 1.0);
  o.uv = vec2(ux * u.params.y, uy);
}
#else
const vec3 TITLE = vec3(1.0, 1.0, 1.0);  // sRGB

layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler samp;

layout(location = 0) in VsOut { vec2 uv; } i;
// FsOut: blend sources 0 and 1 of colour location 0.
layout(location = 0, index = 0) out vec4 color;
layout(location = 0, index = 1) out vec4 cov;

void fs_main() {
  vec3 c = texture(sampler2D(tex, samp), i.uv).rgb * u.params.x;
  float m = max(c.r, max(c.g, c.b));
  color = vec4(srgb_to_linear(TITLE) * c, m);
  cov = vec4(c, m);
}
#endif
