#version 450
#extension GL_GOOGLE_include_directive : require
// The control layer: one instance per element, each shape computed per pixel
// from signed distances; icons are distances to the line segments of the
// icon table. Output is premultiplied linear colour times the element's fade.

#include "common.glsl"

struct Btn {
  vec4 rect;  // x0, y0 (top), x1, y1 (bottom) in clip space
  vec4 p;     // slot width, height (px), fade, hover (> 1.5: pressed)
  vec4 s;     // kind, glyph half-size / radius, line half-width, param
};

layout(set = 0, binding = 0, std140) uniform Btns { Btn btns[40]; };

#ifdef VERTEX_STAGE
layout(location = 0) out vec2 local;
layout(location = 1) flat out vec2 sizepx;
layout(location = 2) flat out float fade;
layout(location = 3) flat out float hover;
layout(location = 4) flat out float kind;
layout(location = 5) flat out float glyph_half;
layout(location = 6) flat out float line_hw;
layout(location = 7) flat out float param;

void vs_main() {
  Btn b = btns[gl_InstanceIndex];
  uint vi = uint(gl_VertexIndex);
  float ux = float(vi & 1u);
  float uy = float(vi >> 1u);
  gl_Position = vec4(mix(b.rect.x, b.rect.z, ux), mix(b.rect.y, b.rect.w, uy), 0.0, 1.0);
  local = vec2(ux, uy);
  sizepx = b.p.xy;
  fade = b.p.z;
  hover = b.p.w;
  kind = b.s.x;
  glyph_half = b.s.y;
  line_hw = b.s.z;
  param = b.s.w;
}
#else
const uint LUCIDE_SEGS = 512u;
const float LUCIDE_UNIT_HALF = 8.0;
const float CHIP_BG_A = 0.35;
const float CHIP_HOVER_A = 0.25;
const float CHIP_PRESS_SCALE = 0.92;
const float DISABLED_A = 0.38;
const vec3 ACCENT = vec3(0.20, 0.48, 0.92);
const float ACCENT_CHIP_A = 0.90;

layout(set = 0, binding = 1, std140) uniform Icons {
  uvec4 range[8];              // first segment, segment count
  vec4 seg[LUCIDE_SEGS];       // x0, y0, x1, y1 in 24-unit grid
} icons;

layout(location = 0) in vec2 local;
layout(location = 1) flat in vec2 sizepx;
layout(location = 2) flat in float fade;
layout(location = 3) flat in float hover;
layout(location = 4) flat in float kind;
layout(location = 5) flat in float glyph_half;
layout(location = 6) flat in float line_hw;
layout(location = 7) flat in float param;

layout(location = 0) out vec4 color;

bool is_kind(float k, float n) { return k > n - 0.5 && k < n + 0.5; }

float seg_dist(vec2 p, vec2 a, vec2 b) {
  vec2 ba = b - a;
  float h = clamp(dot(p - a, ba) / max(dot(ba, ba), 1e-6), 0.0, 1.0);
  return length((p - a) - ba * h);
}

float sd_rbox(vec2 p, vec2 b, float r) {
  vec2 q = abs(p) - b + vec2(r, r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - r;
}

float snap(float v) { return floor(v) + 0.5; }

float hline(vec2 p, float y, float x0, float x1) {
  return (abs(p.y - y) < 0.5 && p.x > x0 - 0.5 && p.x < x1 + 0.5) ? 1.0 : 0.0;
}

float vline(vec2 p, float x, float y0, float y1) {
  return (abs(p.x - x) < 0.5 && p.y > y0 - 0.5 && p.y < y1 + 0.5) ? 1.0 : 0.0;
}

float box_outline(vec2 p, vec2 c, float hx, float hy) {
  float l = snap(c.x - hx), r = snap(c.x + hx), t = snap(c.y - hy), b = snap(c.y + hy);
  return max(max(hline(p, t, l, r), hline(p, b, l, r)), max(vline(p, l, t, b), vline(p, r, t, b)));
}

vec4 over(vec4 dst, vec3 col, float ca) {
  return vec4(col * ca + dst.rgb * (1.0 - ca), ca + dst.a * (1.0 - ca));
}

uint icon_of(float k) {
  if (k < 7.5) return 0u;   // folder-open
  if (k < 8.5) return 4u;   // chevron-left
  if (k < 9.5) return 5u;   // chevron-right
  if (k < 10.5) return 1u;  // plus
  if (k < 11.5) return 2u;  // minus
  if (k < 13.5) return 3u;  // rotate-cw
  if (k < 15.5) return 7u;  // settings-2
  return 6u;                // monitor
}

float icon_dist(uint i, vec2 g) {
  uvec4 r = icons.range[i];
  uint end = min(r.x + r.y, LUCIDE_SEGS);
  float d = 1e9;
  for (uint k = r.x; k < end; ++k) {
    vec4 s = icons.seg[k];
    d = min(d, seg_dist(g, s.xy, s.zw));
  }
  return d;
}

float lucide_cov(uint i, vec2 q, float half_size) {
  float s = half_size / LUCIDE_UNIT_HALF;
  vec2 g = q / s + vec2(12.0);
  float d = icon_dist(i, g);
  return clamp(s + 0.5 - d * s, 0.0, 1.0);
}

// Thin strokes with grid line 7 on a pixel centre, for the caption-bar glyph.
float lucide_hair(uint i, vec2 p, vec2 c, float s, float w) {
  vec2 a = c - vec2(5.0 * s);
  vec2 o = c + vec2(snap(a.x), snap(a.y)) - a;
  vec2 g = (p - o) / s + vec2(12.0);
  float d = icon_dist(i, g);
  return clamp(w * 0.5 + 0.5 - d * s, 0.0, 1.0);
}

float icon_cov(float k, vec2 p, vec2 c, float half_size, float edge) {
  if (is_kind(k, 0.0)) return hline(p, snap(c.y), snap(c.x - half_size), snap(c.x + half_size));
  if (is_kind(k, 1.0)) return box_outline(p, c, half_size, half_size);
  if (is_kind(k, 2.0)) {
    float o = half_size * 0.42;
    float hs = half_size * 0.8;
    return max(box_outline(p, c + vec2(o, -o), hs, hs), box_outline(p, c + vec2(-o, o), hs, hs));
  }
  if (is_kind(k, 3.0)) {
    float d = min(seg_dist(p, c - vec2(half_size), c + vec2(half_size)),
                  seg_dist(p, vec2(c.x - half_size, c.y + half_size), vec2(c.x + half_size, c.y - half_size)));
    return clamp(edge - d, 0.0, 1.0);
  }
  return lucide_cov(icon_of(k), p - c, half_size);
}

vec4 element() {
  vec2 sz = sizepx;
  vec2 p = local * sz;
  vec2 c = sz * 0.5;
  bool pressed = hover > 1.5;
  float hv = min(hover, 1.0);
  float half_size = glyph_half;
  float edge = line_hw + 0.5;
  vec3 idle = srgb_to_linear(vec3(0.8));  // #CCCCCC
  vec3 close_red = srgb_to_linear(vec3(232.0, 17.0, 35.0) / 255.0);  // #E81123

  if (is_kind(kind, 4.0)) {  // TopBar
    float t = local.y;
    float bar = param;
    float a;
    if (t <= bar) {
      a = mix(0.92, 0.72, t / max(bar, 0.0001));
    } else {
      float u = (t - bar) / max(1.0 - bar, 0.0001);
      a = 0.72 * (1.0 - u) * (1.0 - u);
    }
    return vec4(srgb_to_linear(vec3(10.0 / 255.0)) * a, a);
  }
  if (is_kind(kind, 15.0) || is_kind(kind, 16.0)) {  // caption-bar glyphs
    float g = is_kind(kind, 15.0) ? lucide_hair(7u, p, c, half_size, line_hw)
                                  : icon_cov(kind, p, c, half_size, edge);
    vec3 col = mix(idle, vec3(1.0), max(hv, param));
    return vec4(col * g, g);
  }
  if (is_kind(kind, 19.0)) {  // AppIconSlot
    float a = param * 0.18;
    return vec4(a, a, a, a);
  }
  if (kind < 3.5) {  // caption buttons
    float ga = clamp(icon_cov(kind, p, c, half_size, edge), 0.0, 1.0);
    vec3 gc = mix(idle, vec3(1.0), hv);
    float bg_a = is_kind(kind, 3.0) ? hv : 0.0;
    return vec4(gc * ga + close_red * bg_a * (1.0 - ga), ga + bg_a * (1.0 - ga));
  }
  if (is_kind(kind, 5.0)) {  // ChipBackground
    float d = sd_rbox(p - c, c - vec2(0.5), glyph_half);
    float a = clamp(0.5 - d, 0.0, 1.0) * param;
    return vec4(0.0, 0.0, 0.0, a);
  }
  if (is_kind(kind, 6.0)) {  // Scrollbar
    float rad = glyph_half;
    float thw = line_hw;
    float x0 = rad;
    float x1 = sz.x - rad;
    float fx = mix(x0, x1, clamp(param, 0.0, 1.0));
    float track = clamp(0.5 - (seg_dist(p, vec2(x0, c.y), vec2(x1, c.y)) - thw), 0.0, 1.0);
    float fill = clamp(0.5 - (seg_dist(p, vec2(x0, c.y), vec2(fx, c.y)) - thw), 0.0, 1.0);
    float thumb = clamp(0.5 - (length(p - vec2(fx, c.y)) - rad), 0.0, 1.0);
    vec4 o = vec4(0.0);
    o = over(o, vec3(1.0), track * CHIP_HOVER_A);
    o = over(o, ACCENT, fill);
    o = over(o, mix(ACCENT, vec3(0.45, 0.72, 1.0), hv * 0.5), thumb);
    return o;
  }
  if (is_kind(kind, 21.0)) {  // OverviewBorder
    float e = min(min(p.x, sz.x - p.x), min(p.y, sz.y - p.y));
    float bw = line_hw;
    if (e >= bw) return vec4(0.0);
    if (e < bw * 0.5) return vec4(0.0, 0.0, 0.0, 0.55);
    float a = mix(0.45, 0.85, hv);
    return vec4(a, a, a, a);
  }
  if (is_kind(kind, 22.0)) {  // OverviewViewport
    float e = min(min(p.x, sz.x - p.x), min(p.y, sz.y - p.y));
    float dk = glyph_half;
    float wh = line_hw;
    if (e < dk) return vec4(0.0, 0.0, 0.0, 0.5);
    if (e < dk + wh) return vec4(0.95, 0.95, 0.95, 0.95);
    if (e < 2.0 * dk + wh) return vec4(0.0, 0.0, 0.0, 0.35);
    return vec4(0.0);
  }
  float sc = pressed ? CHIP_PRESS_SCALE : 1.0;
  vec2 q = c + (p - c) / sc;
  if (is_kind(kind, 23.0)) {  // OverviewClose
    float disc = clamp(0.5 - (length(q - c) - (min(sz.x, sz.y) * 0.5 - 0.5)), 0.0, 1.0);
    vec4 o = vec4(0.0);
    o = over(o, mix(vec3(0.0), close_red, hv), disc * mix(0.6, 1.0, hv));
    o = over(o, vec3(1.0), icon_cov(3.0, q, c, half_size, edge) * disc);
    return o;
  }
  // Buttons: a pressed chip and its icon shrink together about the centre.
  bool on = param > 0.5 && param < 1.5;
  bool grouped = param > 1.5;
  bool disabled = param > 2.5;
  float d;
  if (kind < 9.5 && !grouped) {
    d = length(q - c) - (min(sz.x, sz.y) * 0.5 - 1.0);
  } else {
    vec2 b = sz * 0.5 - vec2(1.0);
    d = sd_rbox(q - c, b, min(b.x, b.y));
  }
  float aa = clamp(0.5 - d, 0.0, 1.0);
  vec4 o = vec4(0.0);
  if (!grouped) o = over(o, on ? ACCENT : vec3(0.0), aa * (on ? ACCENT_CHIP_A : CHIP_BG_A));
  float hi = disabled ? 0.0 : hv;
  o = over(o, vec3(1.0), aa * hi * CHIP_HOVER_A);
  float ink = disabled ? DISABLED_A : 1.0;
  o = over(o, vec3(1.0), icon_cov(kind, q, c, half_size, edge) * ink);
  return o;
}

void fs_main() { color = element() * fade; }
#endif
