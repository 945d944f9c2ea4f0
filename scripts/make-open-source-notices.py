#!/usr/bin/env python3
"""Writes src/app/settings/assets/open_source_notices.txt: the open-source
components the viewer links or loads, with the version, address and licence
the installed Debian packages give (dpkg-query, /usr/share/doc/*/copyright),
and the full text of every common licence they refer to. Run it again after
the package list in scripts/install-deps.sh changes."""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "app", "settings", "assets", "open_source_notices.txt")

# (shown name, Debian binary package)
COMPONENTS = [
    ("Qt 6 (Core, Gui, Widgets)", "libqt6core6"),
    ("libjpeg-turbo", "libjpeg62-turbo"),
    ("libpng", "libpng16-16"),
    ("giflib", "libgif7"),
    ("libwebp", "libwebp7"),
    ("LibTIFF", "libtiff6"),
    ("OpenEXR", "libopenexr-3-1-30"),
    ("libjxl", "libjxl0.7"),
    ("librsvg", "librsvg2-2"),
    ("cairo", "libcairo2"),
    ("Pango", "libpango-1.0-0"),
    ("GNU FriBidi", "libfribidi0"),
    ("Little CMS", "liblcms2-2"),
    ("libexif", "libexif12"),
    ("ICU", "libicu72"),
    ("FreeType", "libfreetype6"),
    ("HarfBuzz", "libharfbuzz0b"),
    ("Fontconfig", "libfontconfig1"),
    ("toml++", "libtomlplusplus3"),
    ("JSON for Modern C++", "nlohmann-json3-dev"),
    ("spdlog", "libspdlog1.10"),
    ("{fmt}", "libfmt9"),
    ("libcurl", "libcurl4"),
    ("zlib", "zlib1g"),
    ("bzip2", "libbz2-1.0"),
    ("XZ Utils (liblzma)", "liblzma5"),
    ("libdeflate", "libdeflate0"),
    ("libarchive", "libarchive13"),
    ("Poppler", "libpoppler-cpp0v5"),
    ("ImageMagick (MagickWand)", "libmagickwand-6.q16-6"),
    ("7-Zip (p7zip)", "p7zip-full"),
    ("Vulkan loader", "libvulkan1"),
    ("libxcb", "libxcb1"),
]

COMMON = "/usr/share/common-licenses"


def query(package, field):
    try:
        return subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package], check=True,
                              capture_output=True, text=True).stdout.strip()
    except subprocess.CalledProcessError:
        sys.exit("package %s is not installed" % package)


def paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    m = re.search(r"^%s:[ \t]*(.*(?:\n[ \t].*)*)" % re.escape(name), paragraph, re.M | re.I)
    return m.group(1) if m else None


def unfold(value):
    lines = value.split("\n")
    out = [lines[0].strip()]
    for line in lines[1:]:
        line = line.strip()
        out.append("" if line == "." else line)
    return "\n".join(out).strip()


def licence_of(package):
    """(licence name, copyright lines, own licence text or None) of the main files."""
    path = "/usr/share/doc/%s/copyright" % package
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    paras = paragraphs(text)
    if not paras or not field(paras[0], "Format"):
        return None, None, text.strip()
    main = next((p for p in paras if (field(p, "Files") or "").split() and field(p, "Files").split()[0] == "*"), None)
    if main is None:
        main = next((p for p in paras if field(p, "Files")), paras[0])
    lic = unfold(field(main, "License") or "")
    name, _, own = lic.partition("\n")
    holders = unfold(field(main, "Copyright") or "")
    if not own.strip():
        for p in paras:
            if field(p, "Files") is None and field(p, "License"):
                n, _, body = unfold(field(p, "License")).partition("\n")
                if n.strip() == name.strip() and body.strip():
                    own = body
                    break
    return name.strip(), holders, own.strip() or None


def common_names(name, own):
    found = []
    for candidate in sorted(os.listdir(COMMON), key=len, reverse=True):
        if (own and (COMMON + "/" + candidate) in own) or re.search(r"(^|[ (,])%s([ ),+]|$)" % re.escape(candidate), name or ""):
            if candidate not in found and os.path.isfile(os.path.join(COMMON, candidate)):
                found.append(candidate)
    return found


def main():
    out = ["\ufeffOpen-source components\n",
           "Quillmere uses the following open-source software. Each entry gives\n"
           "the version this build was made with, the project's address and its\n"
           "licence.\n"]
    referenced = []
    for shown, package in COMPONENTS:
        version = query(package, "Version")
        home = query(package, "Homepage") or "(no address given)"
        name, holders, own = licence_of(package)
        out.append("\n%s %s\n\t%s\n" % (shown, version, home))
        if name:
            out.append("\tLicense: %s\n" % name)
        if holders:
            out.extend("\tCopyright %s\n" % h for h in holders.split("\n") if h.strip())
        if own:
            out.append("\n")
            out.extend(("\t" + line).rstrip() + "\n" for line in own.split("\n"))
        for c in common_names(name, own):
            # GPL, LGPL and the like are links to a numbered version.
            c = os.path.basename(os.path.realpath(os.path.join(COMMON, c)))
            if c not in referenced:
                referenced.append(c)
    for c in referenced:
        with open(os.path.join(COMMON, c), encoding="utf-8", errors="replace") as f:
            body = f.read().strip("\n")
        out.append("\n\nFull text of %s\n\n" % c)
        out.extend(("\t" + line).rstrip() + "\n" for line in body.split("\n"))
    text = "".join(out).replace("\r\n", "\n")
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print("%s: %d bytes, %d lines" % (OUT, len(text.encode("utf-8")), text.count("\n")))


if __name__ == "__main__":
    main()
