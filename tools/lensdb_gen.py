#!/usr/bin/env python3
"""Converts the lensfun calibration XML that Debian ships (package liblensfun-data-v1) into the
line-based text the editor embeds as its lens database, gzipped with the file name "lensfun.txt".

Usage: lensdb_gen.py [XML_DIR] [OUT_GZ]
  XML_DIR defaults to /usr/share/lensfun/version_1, OUT_GZ to editor-core/data/lensfun.txt.gz.

Records, one per line, fields separated by "|":
  S|revision                                  (SHA-1 of the XML files read, in name order)
  M|mount|compatible;mounts
  C|maker|model|variant|mount|crop
  L|maker|model|mount;mount|crop|aspect|type
  D|focal|ptlens|a|b|c   D|focal|poly3|k1   D|focal|poly5|k1|k2
  T|focal|poly3|vr|vb|cr|cb|br|bb   T|focal|linear|kr|kb
  V|focal|aperture|distance|k1|k2|k3

Numbers are copied as the XML writes them, so the output changes only when the data does. The
output is byte-for-byte reproducible (gzip header time 0, fixed compression level).
"""

import gzip
import hashlib
import io
import os
import sys
import xml.etree.ElementTree as ET


def text_of(elem):
    return (elem.text or "").strip() if elem is not None else ""


def plain(parent, tag):
    """The first child without a lang attribute: the name the data itself matches on."""
    for e in parent.findall(tag):
        if "lang" not in e.attrib:
            return text_of(e)
    return ""


def english(parent, tag):
    for e in parent.findall(tag):
        if e.attrib.get("lang") == "en":
            return text_of(e)
    return ""


def clean(s):
    # The text form has no escaping: a field may hold neither the separator nor a line break.
    return s.replace("|", "/").replace("\r", " ").replace("\n", " ")


def aspect_of(text):
    text = text.strip()
    if not text:
        return 1.5
    if ":" in text:
        a, b = text.split(":", 1)
        a, b = float(a), float(b)
        value = a / b if b else 1.5
    else:
        value = float(text)
    # Long side over short side, whichever way the data writes it.
    return max(value, 1.0 / value) if value > 0 else 1.5


def attr(e, name, default):
    v = e.attrib.get(name)
    return v.strip() if v is not None and v.strip() else default


def camera_line(cam):
    maker = plain(cam, "maker")
    model = plain(cam, "model")
    variant = english(cam, "model")
    # Many bodies name themselves without the maker word and have no English name
    # (maker Fujifilm, model X-T4): a camera text "Fujifilm X-T4" would then match neither the
    # model nor the maker word with an empty variant. Writing the model as the variant lets
    # "maker word + variant" find them.
    maker_word = maker.split()[0].lower() if maker.split() else ""
    if not variant and maker_word and maker_word not in model.lower():
        variant = model
    mount = text_of(cam.find("mount"))
    crop = text_of(cam.find("cropfactor")) or "1"
    return "C|" + "|".join(clean(x) for x in (maker, model, variant, mount, crop))


def lens_lines(lens):
    maker = plain(lens, "maker")
    model = plain(lens, "model")
    mounts = [text_of(m) for m in lens.findall("mount")]
    crop = text_of(lens.find("cropfactor")) or "1"
    aspect = aspect_of(text_of(lens.find("aspect-ratio")))
    kind = text_of(lens.find("type")) or "rectilinear"
    body = []
    for cal in lens.findall("calibration"):
        for e in cal:
            model_name = e.attrib.get("model", "")
            focal = attr(e, "focal", "0")
            if e.tag == "distortion":
                if model_name == "ptlens":
                    body.append(("D", focal, "ptlens", attr(e, "a", "0"), attr(e, "b", "0"),
                                 attr(e, "c", "0")))
                elif model_name == "poly3":
                    body.append(("D", focal, "poly3", attr(e, "k1", "0")))
                elif model_name == "poly5":
                    body.append(("D", focal, "poly5", attr(e, "k1", "0"), attr(e, "k2", "0")))
            elif e.tag == "tca":
                if model_name == "poly3":
                    body.append(("T", focal, "poly3", attr(e, "vr", "1"), attr(e, "vb", "1"),
                                 attr(e, "cr", "0"), attr(e, "cb", "0"), attr(e, "br", "0"),
                                 attr(e, "bb", "0")))
                elif model_name == "linear":
                    body.append(("T", focal, "linear", attr(e, "kr", "1"), attr(e, "kb", "1")))
            elif e.tag == "vignetting" and model_name == "pa":
                body.append(("V", focal, attr(e, "aperture", "0"), attr(e, "distance", "1000"),
                             attr(e, "k1", "0"), attr(e, "k2", "0"), attr(e, "k3", "0")))
    if not body:
        return []  # an uncalibrated lens corrects nothing
    head = "L|" + "|".join(
        [clean(maker), clean(model), ";".join(clean(m) for m in mounts), crop,
         "{:.4f}".format(aspect), clean(kind)])
    return [head] + ["|".join(r) for r in body]


def generate(xml_dir):
    names = sorted(n for n in os.listdir(xml_dir) if n.endswith(".xml"))
    sha = hashlib.sha1()
    mounts, cameras, lenses = [], [], []
    for name in names:
        with open(os.path.join(xml_dir, name), "rb") as f:
            raw = f.read()
        sha.update(raw)
        root = ET.fromstring(raw)
        for m in root.findall("mount"):
            compat = [text_of(c) for c in m.findall("compat")]
            mounts.append("M|" + clean(plain(m, "name")) + "|" + ";".join(clean(c) for c in compat))
        for cam in root.findall("camera"):
            cameras.append(camera_line(cam))
        for lens in root.findall("lens"):
            lenses.extend(lens_lines(lens))
    lines = ["S|" + sha.hexdigest()] + mounts + cameras + lenses
    return "".join(line + "\n" for line in lines)


def main():
    xml_dir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/lensfun/version_1"
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "editor-core", "data", "lensfun.txt.gz")
    text = generate(xml_dir).encode("utf-8")
    buf = io.BytesIO()
    with gzip.GzipFile(filename="lensfun.txt", mode="wb", fileobj=buf, compresslevel=9,
                       mtime=0) as gz:
        gz.write(text)
    with open(out, "wb") as f:
        f.write(buf.getvalue())
    lines = text.count(b"\n")
    print(f"lensdb_gen: {lines} lines, {len(text)} bytes, {len(buf.getvalue())} compressed -> {out}")


if __name__ == "__main__":
    main()
