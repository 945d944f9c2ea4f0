// The text layers' defaults: straight to the GPU renderer behind the adapter.

#include "app/renderer_host.hpp"

namespace quillmere {

// Passes caption, icon and text bitmaps on to the renderer that gpu() returns; when that is null,
// the calls do nothing and has_caption_lcd answers false.
bool RendererHost::has_caption_lcd() {
  Renderer* r = gpu();
  return r && r->has_caption_lcd();
}

// The lcd flag chooses the texture's format, linear rather than sRGB, and also goes to the
// renderer with the layer, so the two agree.
void RendererHost::set_caption_layer(std::string_view label, RgbaView bitmap, bool lcd) {
  Renderer* r = gpu();
  if (!r) return;
  r->set_caption_layer(r->create_textured_layer(label, bitmap.pixels, bitmap.width, bitmap.height,
                                                lcd ? LayerFormat::Linear : LayerFormat::Srgb),
                       lcd);
}

void RendererHost::set_icon_layer(RgbaView bitmap) {
  Renderer* r = gpu();
  if (!r) return;
  r->set_icon_layer(r->create_textured_layer("icon", bitmap.pixels, bitmap.width, bitmap.height, LayerFormat::Srgb));
}

void RendererHost::set_text_layers(std::span<const RgbaView> views) {
  if (Renderer* r = gpu()) r->set_text_layers(views);
}

}  // namespace quillmere
