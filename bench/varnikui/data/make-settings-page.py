#!/usr/bin/env python3
"""Writes settings.html beside this script: an English expansion of the
settings page (five panes, rows, the language select, the association grid
and the notices), the engine benchmarks' input, with settings.css (written
by hand: the rules of the page's two sheets), until the real page replaces
them."""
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



with open(os.path.join(HERE, "settings.html"), "w", encoding="utf-8") as f:
    f.write(page())
