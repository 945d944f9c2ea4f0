#!/usr/bin/env python3
"""Writes settings.html and settings.css beside this script: an English
expansion of the settings page (five panes, rows, the language select, the
association grid and the notices) with its two style sheets, the engine
benchmarks' input until the real page replaces it."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

LANGUAGES = ["English", "Deutsch", "日本語", "Français", "한국어", "简体中文", "繁體中文", "Nederlands",
             "Svenska", "Dansk", "Norsk", "Español", "Italiano", "Português (Brasil)", "Português (Portugal)",
             "العربية", "Polski", "Türkçe", "Bahasa Indonesia", "Tiếng Việt", "हिन्दी", "Русский"]
GROUPS = [["jpg", "jpeg", "jfif"], ["png"], ["gif"], ["webp"], ["bmp", "dib"], ["tif", "tiff"], ["jxl"],
          ["avif"], ["heic", "heif"], ["svg"], ["psd"], ["tga"], ["ico"], ["exr"], ["hdr"], ["pcx"],
          ["ppm", "pgm", "pbm"], ["qoi"], ["jp2", "j2k"], ["dds"], ["cbz", "zip"], ["cbr", "rar"],
          ["cb7", "7z"], ["pdf"]]
COMPONENTS = ["Qt", "libjpeg-turbo", "libpng", "giflib", "libwebp", "libtiff", "OpenEXR", "libjxl", "librsvg",
              "Little CMS", "FreeType", "HarfBuzz", "fontconfig", "toml++", "nlohmann/json", "spdlog", "fmt",
              "libcurl", "zlib", "bzip2", "XZ Utils", "libarchive", "Poppler", "ImageMagick", "7-Zip"]
LICENCE = ("Permission is hereby granted, free of charge, to any person obtaining a copy of this software\n"
           "and associated documentation files, to deal in the Software without restriction, including\n"
           "without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense,\n"
           "and/or sell copies of the Software, subject to the following conditions:\n\n"
           "    The above copyright notice and this permission notice shall be included in all copies\n"
           "    or substantial portions of the Software.\n\n"
           "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,\n"
           "INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR\n"
           "PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE\n"
           "FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR\n"
           "OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER\n"
           "DEALINGS IN THE SOFTWARE.\n")


def esc(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def check(i, label):
    return ('<div class="row"><span class="label">%s</span><label class="check">'
            '<input type="checkbox" id="%s"></label></div>' % (label, i))


def select(i, label, options):
    opts = "".join('<option value="%d">%s</option>' % (n, esc(o)) for n, o in enumerate(options))
    return '<div class="row"><span class="label">%s</span><select id="%s">%s</select></div>' % (label, i, opts)


def notices():
    parts = []
    n = 0
    while sum(len(p) for p in parts) < 39000:
        c = COMPONENTS[n % len(COMPONENTS)]
        parts.append("%s %d.%d\nhttps://example.org/%s\n\n%s\n" % (c, 1 + n % 7, n % 13, c.lower().replace(" ", "-"), LICENCE))
        n += 1
    return esc("".join(parts))


def page():
    general = "".join([check("esc_quits", "Esc closes the viewer"), check("confirm_delete", "Ask before deleting"),
                       check("resume_last", "Reopen the last book"), check("always_on_top", "Always on top"),
                       check("log_file", "Write a log file"),
                       select("language", "Language", ["System language"] + LANGUAGES)])
    view = "".join([select("end_of_list", "At the end of the list", ["Stop", "Go to the next book", "Loop"]),
                    select("start_fit", "Fit", ["Fit to window", "Fit width", "Fit height", "Original size"]),
                    select("view_mode", "Page mode", ["Single page", "Two pages", "Two pages, right to left"]),
                    check("cover_alone", "Show the cover alone").replace('class="row"', 'class="row dual-only"'),
                    check("smart_pairs", "Pair wide pages smartly").replace('class="row"', 'class="row dual-only"'),
                    check("wheel_pages", "Mouse wheel turns pages"), check("show_side_arrows", "Side arrows"),
                    check("show_scrollbar", "Scroll bar"), check("show_minimap", "Mini map"),
                    check("info_exif", "Show EXIF information")])
    rows = []
    for i, g in enumerate(GROUPS):
        title = ' title="%s"' % " ".join("." + e for e in g) if len(g) > 1 else ""
        rows.append('<div class="ext-row"><span class="check ext"%s><input type="checkbox" data-group="%d"> '
                    '<span class="name">.%s</span></span><button class="tag off" data-group="%d">not applied'
                    '</button></div>' % (title, i, g[0], i))
    assoc = ('<div class="check all"><input type="checkbox" id="assoc-all"> Select all</div>'
             '<div class="ext-grid" id="ext-grid">%s</div><p class="note warn hidden" id="assoc-blocked"></p>'
             '<div><button class="btn" id="btn-defaults">Open default apps</button></div>' % "".join(rows))
    keys = "".join('<div class="row key-row"><span class="label">Command %d</span>'
                   '<button class="hotkey">Ctrl+%s</button></div>' % (i, chr(65 + i)) for i in range(20))
    shortcut = keys + '<p id="key-note" class="key-note hidden"></p>'
    about = ('<div class="app-id"><img class="app-icon" src="app-icon.png" alt=""><span class="app-name">Quillmere'
             '</span></div><div class="row"><span class="label">Version</span><span class="value" dir="ltr">1.0.0'
             '</span></div><div class="row"><span class="label">Author</span><span class="value">The Quillmere '
             'developers</span></div><div class="row"><span class="label">Home page</span><span id="homepage" '
             'class="link" dir="ltr">example.org</span></div><div class="row"><span class="label">Licences</span>'
             '</div><pre class="notices" dir="ltr">%s</pre>' % notices())
    panes = [("general", general), ("view", view), ("assoc", assoc), ("shortcut", shortcut), ("about", about)]
    cats = "".join('<button class="cat%s" data-cat="%s">%s</button>' % (" on" if i == 0 else "", n, n.title())
                   for i, (n, _) in enumerate(panes))
    body = "".join('<div class="pane%s%s" data-pane="%s">%s</div>' % (" about" if n == "about" else "",
                   "" if i == 0 else " hidden", n, c) for i, (n, c) in enumerate(panes))
    return ('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Settings</title></head><body>'
            '<div id="app" class="settings"><div class="main"><aside class="sidebar"><nav id="cats" class="cats">'
            '%s</nav><div class="side-actions"><button id="btn-reset" class="btn">Reset</button></div></aside>'
            '<section class="content"><header class="pane-head"><h2 id="pane-title" class="pane-title">General'
            '</h2></header><div class="panes">%s</div></section></div></div></body></html>\n' % (cats, body))


CSS = """:root { --font-size: 12px; --bg: #ffffff; --surface: #f5f5f7; --border: #e0e0e0; --text: #1a1a1a;
  --text-muted: #888888; --btn-bg: #ffffff; --accent: #3b82f6; --accent-contrast: #ffffff; --nav-on-bg: #ddeefc;
  --nav-on-border: #a8cce6; --window-border-active: #3d84dd; --window-border-inactive: #6d6d6d;
  --popup-shadow: 0 8px 30px rgb(0 0 0 / 30%); --tooltip-bg: #666666; --alert-bg: #fde8e8; --alert-text: #9b1c1c;
  --font-family: sans-serif; --select-w: 170px }
* { box-sizing: border-box; margin: 0; padding: 0 }
html { font-family: var(--font-family); font-size: var(--font-size); line-height: 1.4; color: var(--text);
  background: var(--bg) }
#app { display: flex; flex-direction: column; height: 100vh; border-top: 1px solid var(--window-border-active) }
:root.ui-window-inactive #app { border-top-color: var(--window-border-inactive) }
.hidden { display: none }
.btn { padding: 7px 14px; border-radius: 8px; border: 1px solid var(--border); background: var(--btn-bg);
  cursor: pointer }
select { height: 32px; padding: 6px 10px; border-radius: 8px; border: 1px solid var(--border);
  width: var(--select-w); cursor: pointer }
select:focus { border-color: var(--accent) }
.ui-select-popup { background: var(--bg); box-shadow: var(--popup-shadow); border-radius: 8px }
.ui-select-option { padding: 4px 10px }
.ui-select-option:hover, .ui-select-option.active { background: var(--accent); color: var(--accent-contrast) }
.ui-tooltip { background: var(--tooltip-bg); color: #fff; padding: 4px 8px; border-radius: 4px }
.check { display: flex; flex-direction: row; gap: 8px; align-items: center; cursor: pointer }
input[type=checkbox] { width: 16px; height: 16px; border: 1px solid var(--border); border-radius: 4px }
input[type=checkbox]:checked { background: var(--accent); border-color: var(--accent) }
:disabled { opacity: 0.5 }
.settings .main { display: flex; flex: 1; min-height: 0 }
.settings .sidebar { width: 120px; background: var(--surface); padding: 12px; display: flex;
  flex-direction: column; justify-content: space-between }
.settings .cats { display: flex; flex-direction: column; gap: 12px }
.settings .cat { padding: 6px 10px; border: 1px solid transparent; border-radius: 8px; text-align: start;
  cursor: pointer }
.settings .cat.on, .settings .cat:hover { background: var(--nav-on-bg); border-color: var(--nav-on-border) }
.settings .content { flex: 1; display: flex; flex-direction: column; min-width: 0 }
.settings .pane-head { height: 56px; display: flex; align-items: center; padding: 0 24px }
.settings .pane-title { font-size: 19px; font-weight: bold }
.settings .panes { flex: 1; overflow-y: auto; padding: 16px 24px }
.settings .row { display: flex; justify-content: space-between; align-items: center; height: 28px;
  margin-bottom: 12px }
.settings .pane[data-pane=assoc] .row { margin-bottom: 14px }
.settings .pane.hidden, .settings .row.hidden { display: none }
.settings .ext-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap: 8px 12px;
  margin: 12px 0 }
.settings .ext-row { display: flex; align-items: center; justify-content: space-between }
.settings .tag { font-size: 10px; padding: 1px 6px; border-radius: 6px; background: var(--alert-bg);
  color: var(--alert-text); cursor: pointer }
.settings .tag.off { visibility: hidden }
.settings .note.warn { border-inline-start: 2px solid var(--alert-text); padding-inline-start: 8px;
  color: var(--alert-text) }
.settings .hotkey { width: var(--select-w); height: 32px; padding: 6px 10px; border: 1px solid var(--border);
  border-radius: 8px; cursor: pointer }
.settings .hotkey:focus { border-color: var(--accent) }
.settings .hotkey.capturing { color: var(--text-muted) }
.settings .key-note { color: var(--alert-text) }
.settings .about { display: flex; flex-direction: column }
.settings .app-id { display: flex; align-items: center; gap: 12px; margin-bottom: 16px }
.settings .app-icon { width: 48px; height: 48px }
.settings .app-name { font-size: 16px; font-weight: bold }
.settings .notices { flex: 1; min-height: 120px; overflow: auto; white-space: pre-wrap; font-size: 12px;
  color: var(--text-muted) }
.settings .link { color: var(--accent); cursor: pointer }
.settings .link:hover { text-decoration: underline }
"""

with open(os.path.join(HERE, "settings.html"), "w", encoding="utf-8") as f:
    f.write(page())
with open(os.path.join(HERE, "settings.css"), "w", encoding="utf-8") as f:
    f.write(CSS)
