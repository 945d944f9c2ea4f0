#version 450
// One mip level from the level above: a single bilinear sample of a level
// twice the size is its 2x2 box average, taken on linear values.

#ifdef VERTEX_STAGE
layout(location = 0) out VsOut { vec2 uv; } o;

void vs_main() {
  uint vi = uint(gl_VertexIndex);
  float fx = float(vi & 1u);
  float fy = vi >= 2u ? 1.0 : 0.0;
  gl_Position = vec4(fx * 2.0 - 1.0, 1.0 - fy * 2.0, 0.0, 1.0);
  o.uv = vec2(fx, fy);
}
#else
layout(set = 0, binding = 0) uniform texture2D tex;
layout(set = 0, binding = 1) uniform sampler samp;

layout(location = 0) in VsOut { vec2 uv; } i;
layout(location = 0) out vec4 color;

void fs_main() { color = texture(sampler2D(tex, samp), i.uv); }
#endif
