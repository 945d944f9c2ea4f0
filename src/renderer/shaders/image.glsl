#version 450
// One tile of one page image, placed by a 2x2 matrix; also the navigator overview.

layout(set = 0, binding = 0, std140) uniform Quad {
  vec4 m;       // a, b, c, d: image-local units to clip space
  vec4 center;  // x, y in clip space; z overview opacity; w backdrop grey
} q;

#ifdef VERTEX_STAGE
layout(set = 0, binding = 3, std140) uniform Tile {
  vec4 rect;  // the tile's share of the whole image, 0..1
  vec4 uv;    // the same rectangle in the tile texture
} t;

layout(location = 0) out VsOut { vec2 uv; } o;

void vs_main() {
  uint vi = uint(gl_VertexIndex);
  float fx = float(vi & 1u);
  float fy = vi >= 2u ? 1.0 : 0.0;
  float lx = mix(t.rect.x, t.rect.z, fx) - 0.5;
  float ly = mix(t.rect.y, t.rect.w, fy) - 0.5;
  vec2 pos = vec2(q.m.x * lx + q.m.y * ly, q.m.z * lx + q.m.w * ly) + q.center.xy;
  gl_Position = vec4(pos, 0.0, 1.0);
  o.uv = vec2(mix(t.uv.x, t.uv.z, fx), mix(t.uv.y, t.uv.w, fy));
}
#else
layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler samp;

layout(location = 0) in VsOut { vec2 uv; } i;
layout(location = 0) out vec4 color;

void fs_main() {
  vec4 c = texture(sampler2D(tex, samp), i.uv);
  if (q.center.z > 0.0) {
    // Overview: opaque over its grey backdrop, then faded as a whole.
    vec3 rgb = c.rgb + q.center.w * (1.0 - c.a);
    color = vec4(rgb, 1.0) * q.center.z;
  } else {
    color = c;
  }
}
#endif
