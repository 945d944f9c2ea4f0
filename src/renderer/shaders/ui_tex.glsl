#version 450
// A textured layer (application icon, caption, overlay text) with fade and
// a horizontal clip.

layout(set = 0, binding = 0, std140) uniform U {
  vec4 rect;    // x0, y0 (top), x1, y1 (bottom) in clip space
  vec4 params;  // x fade, y u_max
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
layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler samp;

layout(location = 0) in VsOut { vec2 uv; } i;
layout(location = 0) out vec4 color;

void fs_main() { color = texture(sampler2D(tex, samp), i.uv) * u.params.x; }
#endif
