#!/usr/bin/python3
"""Other people's stereo effects through brinkwall-render --plugin, in every
format, from Debian's packages (lsp-plugins-lv2, lsp-plugins-vst,
lsp-plugins-ladspa, zam-plugins, x42-plugins, swh-lv2, tap-plugins): each rendered alone and in batches at -j 1 and -j 8.
Every render must succeed, keep the input's length and leave no temporary
file; with --align an impulse near each end must come out where it went in,
and without it as late as the latency the report gives; the same render must
give the same bytes alone, again, and in either batch.

Usage: third_party_plugins_test.py BRINKWALL-RENDER
Prints one line per plug-in (the table of results) and exits 1 if any fails.
"""
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RENDER = sys.argv[1]
RATE = 48000
FRAMES = 24000
FIRST = 200             # the impulses, one near each end (inside the first block)
LAST = FRAMES - 100     # closer to the end than any latency below
COPIES = 8              # files of each batch

# A plug-in's own fault, which no host can mend: its instances share
# state, so the second instance a process makes does not render as the first
# did (files of a batch after its first may differ from the same file
# rendered alone). Said, and its batches not compared.
SHARED = "its instances share state"

# (format, what --plugin is given, what it is[, a known fault of its own])
PLUGINS = [
    ("CLAP", "/usr/lib/clap/ZaMaximX2.clap", "maximiser, reports latency"),
    ("CLAP", "/usr/lib/clap/ZamCompX2.clap", "compressor with a side chain"),
    ("CLAP", "/usr/lib/clap/ZamGateX2.clap", "gate with a side chain"),
    ("CLAP", "/usr/lib/clap/ZamHeadX2.clap", "head-related panner", SHARED),
    ("CLAP", "/usr/lib/clap/ZaMultiCompX2.clap", "multiband compressor"),
    ("VST 3", "/usr/lib/vst3/ZaMaximX2.vst3", "separate controller, latency"),
    ("VST 3", "/usr/lib/vst3/ZamCompX2.vst3", "separate controller, side chain"),
    ("VST 3", "/usr/lib/vst3/ZamGateX2.vst3", "separate controller, side chain"),
    ("VST 3", "/usr/lib/vst3/ZamHeadX2.vst3", "separate controller", SHARED),
    ("VST 3", "/usr/lib/vst3/ZaMultiCompX2.vst3", "separate controller"),
    ("VST 2.4", "/usr/lib/vst/ZaMaximX2-vst.so", "reports latency"),
    ("VST 2.4", "/usr/lib/vst/ZamCompX2-vst.so", "three inputs (side chain)"),
    ("VST 2.4", "/usr/lib/vst/lsp-plugins/compressor-stereo.so", ""),
    ("VST 2.4", "/usr/lib/vst/lsp-plugins/limiter-stereo.so", ""),
    ("VST 2.4", "/usr/lib/vst/lsp-plugins/sc-compressor-stereo.so", "four inputs (side chain)"),
    ("VST 2.4", "/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so", ""),
    ("LV2", "/usr/lib/lv2/ZaMaximX2.lv2", "requires options"),
    ("LV2", "/usr/lib/lv2/ZamCompX2.lv2", "side chain"),
    ("LV2", "/usr/lib/lv2/dpl.lv2", "x42 limiter: urid:map, options, bounded block"),
    ("LV2", "/usr/lib/lv2/fil4.lv2", "x42 EQ: the bundle's first stereo plug-in"),
    ("LV2", "/usr/lib/lv2/darc.lv2", "x42 compressor: the first is mono, the stereo one is taken"),
    ("LV2", "http://plugin.org.uk/swh-plugins/fastLookaheadLimiter", "SWH, 240 frames of latency"),
    ("LV2", "http://lsp-plug.in/plugins/lv2/compressor_stereo", "LSP: urid:map, atom ports"),
    ("LV2", "http://lsp-plug.in/plugins/lv2/sc_compressor_stereo", "LSP: side-chain port group"),
    ("LV2", "http://lsp-plug.in/plugins/lv2/limiter_stereo", "LSP limiter"),
    ("LADSPA", "/usr/lib/ladspa/ZaMaximX2-ladspa.so", "latency on an output named _latency"),
    ("LADSPA", "/usr/lib/ladspa/ZamCompX2-ladspa.so", "three inputs (side chain)"),
    ("LADSPA", "/usr/lib/ladspa/tap_reverb.so", "ports in the order in L, out L, in R, out R"),
    ("LADSPA", "/usr/lib/ladspa/tap_dynamics_st.so", ""),
    ("LADSPA", "/usr/lib/ladspa/lsp-plugins-ladspa-1.2.5.so#5002091", "one of 114, by its unique ID"),
    ("LADSPA", "/usr/lib/ladspa/lsp-plugins-ladspa-1.2.5.so#http://lsp-plug.in/plugins/ladspa/limiter_stereo",
     "one of 114, by its label"),
]


def write_input(path):
    """Stereo 16-bit WAV (every reader takes it): silence and two impulses."""
    samples = []
    for i in range(FRAMES):
        v = 16000 if i in (FIRST, LAST) else 0
        samples += [v, -v]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def frames_of(path):
    """The float samples of a float WAV the renderer wrote: (left, right)."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            body = data[at + 8:at + 8 + size]
            values = struct.unpack("<%df" % (len(body) // 4), body)
            return values[0::2], values[1::2]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def loudest(channel, start, end):
    best, where = -1.0, -1
    for i in range(start, end):
        v = abs(channel[i])
        if v == v and v > best:  # NaN never wins
            best, where = v, i
    return where


def run(arguments, folder):
    return subprocess.run([RENDER, "--quiet", "--subtype", "float"] + arguments, cwd=folder,
                          capture_output=True, text=True, timeout=600)


def leftovers(folder):
    return [p for p in glob.glob(os.path.join(folder, "**", ".brinkwall-*"), recursive=True)]


def check(plugin, known, work):
    folder = tempfile.mkdtemp(dir=work)
    source = os.path.join(folder, "in.wav")
    write_input(source)
    problems = []
    aligned = os.path.join(folder, "aligned.wav")
    r = run(["--align", "--report", "r.json", "--plugin", plugin, source, aligned], folder)
    if r.returncode != 0:
        return None, "exit %d: %s" % (r.returncode, r.stderr.strip().splitlines()[-1] if r.stderr else "")
    latency = json.load(open(os.path.join(folder, "r.json")))["files"][0]["latency_frames"]
    left, right = frames_of(aligned)
    if len(left) != FRAMES:
        problems.append("%d frames of %d" % (len(left), FRAMES))
    else:
        at = (loudest(left, 0, FRAMES // 2), loudest(left, FRAMES // 2, FRAMES))
        if at != (FIRST, LAST):
            problems.append("aligned impulses at %s, not %s" % (at, (FIRST, LAST)))
    late = os.path.join(folder, "late.wav")
    r = run(["--plugin", plugin, source, late], folder)
    if r.returncode != 0:
        problems.append("without --align: exit %d" % r.returncode)
    else:
        first = loudest(frames_of(late)[0], 0, FRAMES // 2)
        if first != FIRST + latency:
            problems.append("unaligned impulse at %d, not %d + %d" % (first, FIRST, latency))
    again = os.path.join(folder, "again.wav")
    if run(["--align", "--plugin", plugin, source, again], folder).returncode != 0:
        problems.append("a second render failed")
    elif open(again, "rb").read() != open(aligned, "rb").read():
        problems.append("a second render differs")
    expected = open(aligned, "rb").read()
    names = []
    for k in range(COPIES):
        name = os.path.join(folder, "copy%d.wav" % k)
        shutil.copyfile(source, name)
        names.append(name)
    for jobs in ("1", "8"):
        out = os.path.join(folder, "batch" + jobs)
        r = run(["--align", "-j", jobs, "--plugin", plugin] + names + ["--out-dir", out], folder)
        if r.returncode != 0:
            problems.append("batch -j %s: exit %d" % (jobs, r.returncode))
            continue
        differ = [n for n in names if open(os.path.join(out, os.path.basename(n)), "rb").read() != expected]
        # How much a plug-in whose instances share state leaks from one to
        # the next depends on the order its instances run in: not checked.
        if differ and known != SHARED:
            problems.append("batch -j %s: %d of %d files differ from the render alone" % (jobs, len(differ), COPIES))
    if leftovers(folder):
        problems.append("temporary files left: %s" % leftovers(folder))
    shutil.rmtree(folder)
    return latency, "; ".join(problems)


def main():
    missing = [entry[1] for entry in PLUGINS
               if entry[1].startswith("/") and not os.path.exists(entry[1].split("#")[0])]
    if missing:
        print("FAIL: not installed (Debian packages lsp-plugins-lv2, lsp-plugins-vst, lsp-plugins-ladspa, "
              "zam-plugins, x42-plugins, swh-lv2, tap-plugins): " + ", ".join(missing))
        return 1
    work = tempfile.mkdtemp(prefix="brinkwall-third-party.")
    failed = 0
    print("%-8s %-56s %8s  %s" % ("format", "plug-in", "latency", "result"))
    try:
        for entry in PLUGINS:
            fmt, plugin, known = entry[0], entry[1], entry[3] if len(entry) > 3 else ""
            latency, problems = check(plugin, known, work)
            failed += 1 if problems else 0
            shown = "-" if latency is None else str(latency)
            result = ("FAIL: " + problems) if problems else "ok" + (" (" + known + ")" if known else "")
            print("%-8s %-56s %8s  %s" % (fmt, plugin, shown, result), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d plug-ins: %d ok, %d failed" % (len(PLUGINS), len(PLUGINS) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
