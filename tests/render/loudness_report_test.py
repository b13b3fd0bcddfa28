#!/usr/bin/env python3
"""brinkwall-render's loudness and true-peak figures against an independent
meter (ffmpeg's ebur128 filter), and its JSON report against the schema.

Usage: loudness_report_test.py BRINKWALL-RENDER SCHEMA.json
Prints one PASS/FAIL line per check; exits 1 if any failed.
"""
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

import jsonschema

render, schema_path = sys.argv[1], sys.argv[2]
schema = json.load(open(schema_path))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
work = tempfile.mkdtemp(prefix="brinkwall-loudness.")
failures = 0


def check(ok, what):
    global failures
    print(("PASS: " if ok else "FAIL: ") + what)
    failures += 0 if ok else 1


def write_float_wav(path, rate, channels, frames):
    """A 32-bit float WAV of the frames (tuples, one value per channel)."""
    data = b"".join(struct.pack("<%df" % channels, *f) for f in frames)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(data)) + data)


def sine(rate, channels, seconds, frequency, amplitude, phase=0.0, fade=0.0):
    """A tone; `fade` seconds of raised-cosine fade at each end keep an
    abrupt start from ringing between the samples."""
    w = 2 * math.pi * frequency / rate
    n = int(seconds * rate)
    edge = int(fade * rate)

    def gain(i):
        k = min(i, n - 1 - i)
        return 1.0 if k >= edge else 0.5 - 0.5 * math.cos(math.pi * k / edge)

    return [(amplitude * gain(i) * math.sin(w * i + phase),) * channels for i in range(n)]


def ffmpeg_figures(path):
    """I, LRA, sample peak, true peak and the largest short-term loudness,
    as ffmpeg prints them (None for its silence floor and -inf)."""
    log = subprocess.run(
        ["ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "verbose", "-i", path,
         "-af", "ebur128=peak=true+sample:framelog=verbose", "-f", "null", "-"],
        capture_output=True, text=True, check=True).stderr
    summary = log[log.rindex("Summary:"):]

    def value(label):
        text = re.search(label + r"\s+(-?inf|-?[0-9.]+)", summary).group(1)
        return None if "inf" in text else float(text)

    shorts = [float(s) for s in re.findall(r"S:\s*(-?[0-9.]+)", log)]
    shorts = [s for s in shorts if s > -120.0]
    sample = summary[summary.index("Sample peak"):]
    true = summary[summary.index("True peak"):]
    peak = lambda block: re.search(r"Peak:\s+(-?inf|-?[0-9.]+)", block).group(1)
    to_db = lambda text: None if "inf" in text else float(text)
    integrated = value("I:")
    # ffmpeg shows silence as -70 LUFS with a range of 0 LU; we report null.
    silent = integrated is not None and integrated <= -70.0
    return {
        "integrated_lufs": None if silent else integrated,
        "loudness_range_lu": None if silent else value("LRA:"),
        "short_term_max_lufs": max(shorts) if shorts else None,
        "sample_peak_dbfs": to_db(peak(sample)),
        "bs1770_true_peak_dbtp": to_db(peak(true)),
    }


def agree(ours, theirs, key, clipped):
    if theirs is None or ours is None:
        return ours is None and theirs is None
    if key == "bs1770_true_peak_dbtp" and clipped:
        # The corners a clipper makes carry energy up to the top of the
        # band, which libebur128's BS.1770 interpolator (49 taps, 4 times)
        # rolls off: on the demo's output it reads 0.30 dBTP where ffmpeg
        # reads 0.6 and a long sinc interpolator at 16 times 0.70. Never
        # above ffmpeg, and not far below it.
        return theirs - 0.45 <= ours <= theirs + 0.1
    return abs(ours - theirs) <= 0.1 + 1e-9


def run_report(arguments):
    report = os.path.join(work, "report-%d.json" % len(os.listdir(work)))
    done = subprocess.run([render, "--quiet", "--report", report] + arguments, capture_output=True, text=True)
    parsed = json.load(open(report)) if os.path.exists(report) else None
    return done, parsed, report


def valid(document, what):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    check(not errors, what + " validates against the schema" +
          ("" if not errors else ": " + "; ".join(e.message for e in errors[:3])))


def compare(name, arguments, clipped=False):
    done, report, _ = run_report(arguments)
    if done.returncode != 0 or report is None:
        check(False, "%s renders (%s)" % (name, done.stderr.strip()))
        return
    valid(report, name + ": the report")
    entry = report["files"][0]
    for side in ("input", "output"):
        path = entry[side]["path"]
        theirs = ffmpeg_figures(path)
        for key, expected in theirs.items():
            ours = entry[side][key]
            check(agree(ours, expected, key, clipped and side == "output"),
                  "%s, %s %s: ours %s, ffmpeg %s" % (name, side, key, ours, expected))
    # The oversampled true peak never reads below the standard's 4x figure
    # (which under-reads between samples), nor below the sample peak.
    for side in ("input", "output"):
        tp, bs, sp = (entry[side][k] for k in ("true_peak_dbtp", "bs1770_true_peak_dbtp", "sample_peak_dbfs"))
        check((tp is None and bs is None) or (tp >= bs - 0.05 and tp >= sp - 1e-9),
              "%s, %s: true peak %s against BS.1770's %s and the sample peak %s" % (name, side, tp, bs, sp))
    # The output's true peak is set beside the plug-in's sample ceiling.
    over = entry["true_peak_over_ceiling_db"]
    tp = entry["output"]["true_peak_dbtp"]
    check((over is None and tp is None) or abs(over - (tp - report["ceiling_dbfs"])) < 1e-12,
          "%s: true peak over the ceiling is the output true peak minus %.4f dBFS" % (name, report["ceiling_dbfs"]))


signals = []
for rate in (44100, 48000, 96000):
    signals.append(("sine-23-%d" % rate, rate, 2, sine(rate, 2, 10, 1000, 10 ** (-23 / 20))))
signals.append(("sine-33-48000", 48000, 2, sine(48000, 2, 10, 1000, 10 ** (-33 / 20))))
signals.append(("sine-23-mono-48000", 48000, 1, sine(48000, 1, 10, 1000, 10 ** (-23 / 20))))
signals.append(("silence", 48000, 2, [(0.0, 0.0)] * (48000 * 5)))
# A quarter of the rate at 45 degrees: every sample at 0.707 of the peak,
# which lies between them; loud enough to clip.
signals.append(("inter-sample-overs", 44100, 2, sine(44100, 2, 5, 11025, 1.3, math.pi / 4, fade=0.05)))

for name, rate, channels, frames in signals:
    path = os.path.join(work, name + ".wav")
    write_float_wav(path, rate, channels, frames)
    compare(name, [path, os.path.join(work, name + "-out.wav")])

compare("the demo", ["--demo", os.path.join(work, "demo.wav")], clipped=True)

# The tones as the standard states them.
_, tone, _ = run_report([os.path.join(work, "sine-23-48000.wav"), os.path.join(work, "again.wav")])
check(abs(tone["files"][0]["input"]["integrated_lufs"] + 23.0) < 0.05, "a -23 dBFS stereo 1 kHz tone reads -23.0 LUFS")
_, silent, _ = run_report([os.path.join(work, "silence.wav"), os.path.join(work, "silence-2.wav")])
s = silent["files"][0]["output"]
check(all(s[k] is None for k in ("integrated_lufs", "loudness_range_lu", "short_term_max_lufs",
                                 "sample_peak_dbfs", "true_peak_dbtp", "bs1770_true_peak_dbtp")),
      "silence reports null loudness and null peaks")
shown = subprocess.run([render, "--force", os.path.join(work, "silence.wav"), os.path.join(work, "silence-2.wav")],
                       capture_output=True, text=True).stdout
check("range        n/a in, n/a out" in shown, "the summary says n/a for the range of silence: " + shown)
_, overs, _ = run_report([os.path.join(work, "inter-sample-overs.wav"), os.path.join(work, "overs-2.wav")])
o = overs["files"][0]
check(o["output"]["sample_peak_dbfs"] <= overs["ceiling_dbfs"] + 1e-9,
      "inter-sample overs: the output's sample peak is within the ceiling")
check(o["true_peak_over_ceiling_db"] > 0.1,
      "inter-sample overs: the report shows the true peak %.2f dB above the ceiling" % o["true_peak_over_ceiling_db"])
# Its input's truth is known: a sine of amplitude 1.3 whose samples all lie at 0.707 of it.
check(abs(o["input"]["true_peak_dbtp"] - 20 * math.log10(1.3)) < 0.1,
      "inter-sample overs: the input's true peak reads %.3f dBTP, the sine's %.3f" %
      (o["input"]["true_peak_dbtp"], 20 * math.log10(1.3)))

# Non-finite samples: counted, measured as silence (so the figures are those
# of the finite audio, exactly as if those samples were zero), and never
# "within the ceiling".
tone = sine(48000, 2, 8, 1000, 0.5)
with_zero = list(tone)
with_zero[3 * 48000] = (0.0, 0.0)
with_zero[5 * 48000] = (0.0, tone[5 * 48000][1])
with_bad = list(tone)
with_bad[3 * 48000] = (float("nan"), float("nan"))
with_bad[5 * 48000] = (float("inf"), tone[5 * 48000][1])
write_float_wav(os.path.join(work, "zeros.wav"), 48000, 2, with_zero)
write_float_wav(os.path.join(work, "nan.wav"), 48000, 2, with_bad)
_, zeros, _ = run_report([os.path.join(work, "zeros.wav"), os.path.join(work, "zeros-out.wav")])
done, bad, _ = run_report([os.path.join(work, "nan.wav"), os.path.join(work, "nan-out.wav")])
valid(bad, "a report of non-finite samples")
b, z = bad["files"][0], zeros["files"][0]
check(b["input"]["non_finite_samples"] == 3 and z["input"]["non_finite_samples"] == 0,
      "the input's non-finite samples are counted: %s" % b["input"]["non_finite_samples"])
figures = ("integrated_lufs", "loudness_range_lu", "short_term_max_lufs", "sample_peak_dbfs", "true_peak_dbtp",
           "bs1770_true_peak_dbtp")
check(all(b["input"][k] == z["input"][k] for k in figures),
      "the input with non-finite samples measures as with zeros there: %s against %s" %
      ([b["input"][k] for k in figures], [z["input"][k] for k in figures]))
check(b["output"]["non_finite_samples"] > 0 and b["true_peak_over_ceiling_db"] is None,
      "an output with non-finite samples has them counted (%s) and no distance to the ceiling" %
      b["output"]["non_finite_samples"])
shown = subprocess.run([render, os.path.join(work, "nan.wav"), os.path.join(work, "nan-shown.wav")],
                       capture_output=True, text=True).stdout
said = "non-finite samples: not within the ceiling" in shown and "input  holds 3 NaN or infinite" in shown
check(said, "the summary says the output is not within the ceiling and counts the samples" +
      ("" if said else ":\n" + shown))
check(z["samples_held_at_full_scale"] == 0, "a float output holds nothing at full scale")

# A job refused before its render, or at the moment of putting its file in
# place, still writes its report, with the outcome and its reason.
refused, late, _ = run_report([os.path.join(work, "zeros.wav"), os.path.join(work, "zeros-out.wav")])
check(refused.returncode == 1 and late is not None and late["files"][0]["outcome"] == "failed" and
      "already exists" in late["files"][0]["error"],
      "a refused job writes a report saying why: %s" % (late and late["files"][0]["error"]))
if late:
    valid(late, "the report of a refused job")

# A batch with a failure: the report lists every file, in order, with its outcome.
junk = os.path.join(work, "junk.wav")
open(junk, "w").write("not audio")
batch_dir = os.path.join(work, "batch")
done, batch, _ = run_report([os.path.join(work, "sine-23-44100.wav"), junk,
                             os.path.join(work, "silence.wav"), "--out-dir", batch_dir, "-j", "3"])
check(done.returncode == 1, "a batch with an unreadable file exits 1")
valid(batch, "the batch report")
listed = [(f["input"]["path"], f["outcome"], f["error"]) for f in batch["files"]]
check([entry[:2] for entry in listed] ==
      [(os.path.join(work, "sine-23-44100.wav"), "rendered"), (junk, "failed"),
       (os.path.join(work, "silence.wav"), "rendered")] and "junk.wav: " in (listed[1][2] or ""),
      "the batch report lists every file in order, the failure with its reason: %s" % listed)

# Standard output carries the JSON alone; the text goes to standard error.
piped = subprocess.run([render, "--report", "-", os.path.join(work, "silence.wav"),
                        os.path.join(work, "silence-3.wav")], capture_output=True, text=True)
try:
    document = json.loads(piped.stdout)
    valid(document, "--report - on standard output")
except ValueError as e:
    check(False, "--report - writes JSON alone on standard output (%s)" % e)
check("loudness" in piped.stderr, "--report - moves the text summary to standard error")

# A name that is not UTF-8 still gives a valid document.
odd = os.path.join(work.encode(), b"caf\xe9.wav")
os.link(os.path.join(work, "silence.wav"), odd)
raw = subprocess.run([render.encode(), b"--quiet", b"--report", b"-", odd, odd + b"-out.wav"],
                     capture_output=True).stdout
try:
    valid(json.loads(raw.decode("utf-8")), "a report naming a file that is not UTF-8")
except ValueError as e:
    check(False, "a report naming a file that is not UTF-8 is UTF-8 JSON (%s)" % e)

# The figures are the same bits whether the meters ran on threads of their
# own (a single file) or inline (one file per thread in a batch), at any -j.
demo_in = os.path.join(work, "demo-input.wav")
_, alone, _ = run_report([demo_in, os.path.join(work, "alone.wav")])
sides = lambda f: [{k: v for k, v in f[side].items() if k != "path"} for side in ("input", "output")]
for jobs in ("1", "3"):
    _, batch_report, _ = run_report([demo_in, os.path.join(work, "sine-23-48000.wav"),
                                     os.path.join(work, "silence.wav"), "-j", jobs,
                                     "--out-dir", os.path.join(work, "meters-j" + jobs)])
    check(sides(batch_report["files"][0]) == sides(alone["files"][0]),
          "the figures of a file alone and in a batch of -j %s are identical" % jobs)

# The speed is the whole job's, on two minutes of stereo audio: the job lies
# within the program's run, so render_seconds is at most the wall clock
# around it; and it is at least three quarters of that clock less twice what
# a run costs beyond its job, measured as the same program rendering a tenth
# of a second (starting and ending a sanitised process on a busy machine
# costs what it costs, and a little of it grows with the file). Counting
# half the job (a speed twice the real one) fails every attempt; a moment of
# load that one attempt meets passes the next.
long_path = os.path.join(work, "minutes.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", long_path,
                "synth", "120", "pinknoise", "gain", "-n", "-1"], check=True, capture_output=True)
short_path = os.path.join(work, "tenth.wav")
subprocess.run(["sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", short_path,
                "synth", "0.1", "pinknoise", "gain", "-n", "-1"], check=True, capture_output=True)
import time


def timed_run(path, name):
    began = time.monotonic()
    _, report, _ = run_report([path, os.path.join(work, name)])
    return time.monotonic() - began, report["files"][0]


for attempt in range(3):
    beyond = 0.0
    for k in range(3):
        wall, short = timed_run(short_path, "tenth-%d-%d.wav" % (attempt, k))
        beyond = max(beyond, wall - short["render_seconds"])
    wall, timed = timed_run(long_path, "minutes-out-%d.wav" % attempt)
    seconds, speed = timed["render_seconds"], timed["speed"]
    agrees = 0.75 * (wall - 2 * beyond) <= seconds <= wall
    if agrees:
        break
check(agrees and abs(120.0 / speed - seconds) < 1e-6,
      "render_seconds %.3f s and the speed %.1fx agree with the wall clock around the program, %.3f s, "
      "less twice the %.3f s a run costs beyond its job" % (seconds, speed, wall, beyond))

subprocess.run(["rm", "-rf", work])
print("%d failed" % failures)
sys.exit(1 if failures else 0)
