/*
 * Builds the JSON account of a render job as text, by joining strings by hand instead of using a
 * JSON library. The head opens the document and its list of files, each outcome becomes one object
 * in that list, and the tail closes both. A caller can take the whole document at once or emit the
 * pieces in that order; both routes run the same code, so the text is identical. Helpers turn
 * numbers and strings into valid JSON values, and nothing here keeps state between calls.
 */
#include "tools/render/report.h"

#include "identity/identity.h"
#include "tools/render/levels.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace brinkwall::render {

namespace {

// Shortest text that reads back as the same double; JSON has no
// infinities or NaN, so those are null.
std::string number(double value)
{
    if (!std::isfinite(value)) {
        return "null";
    }
    // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
    // 32 always suffice. to_chars writes no terminator, hence the string is built from the end
    // pointer.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string integer(long long value)
{
    return std::to_string(value);
}

// Length of the valid UTF-8 sequence at `s`, or 0.
std::size_t utf8Length(const unsigned char* s, std::size_t left)
{
    const unsigned char c = s[0];
    std::size_t n;
    std::uint32_t min;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop: a name cut off in mid-sequence would otherwise be read past its
    // end.
    if (left < n) {
        return 0;
    }
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for a length of 2, 3
    // or 4.
    std::uint32_t code = c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (s[k] & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The minimum rejects overlong forms: C0 AF has the shape of a pair but decodes to 0x2F, below
    // 0x80, so it yields 0.
    return code < min || code > 0x10FFFF || surrogate ? 0 : n;
}

// File names are bytes; a JSON document is UTF-8. Bytes that are not
// UTF-8 become U+FFFD, so the document stays valid.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        const std::size_t n = utf8Length(bytes + i, text.size() - i);
        if (n == 0) {
            // Only one byte is skipped, so decoding resumes at the very next one: C3 followed by
            // 'A' gives one U+FFFD and then the 'A'.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out + "\"";
}

// The path is written even when nothing was measured, so a failed file can still be identified. A
// null figure therefore means either not measured or not finite; the entry's outcome tells which.
std::string figures(const std::string& path, const LoudnessFigures& f, bool measured)
{
    const auto maybe = [&](double value) { return measured ? number(value) : "null"; };
    return "{\"path\": " + quoted(path) + ", \"integrated_lufs\": " + maybe(f.integrated) +
           ", \"loudness_range_lu\": " + maybe(f.range) +
           ", \"short_term_max_lufs\": " + maybe(f.shortTermMax) +
           ", \"sample_peak_dbfs\": " + maybe(toDecibels(f.samplePeak)) +
           ", \"true_peak_dbtp\": " + maybe(toDecibels(f.truePeak)) +
           ", \"bs1770_true_peak_dbtp\": " + maybe(toDecibels(f.bs1770TruePeak)) +
           ", \"non_finite_samples\": " + (measured ? integer(f.nonFinite) : "null") + "}";
}

std::string fileObject(const FileOutcome& file)
{
    const RenderSummary& s = file.summary;
    const bool ok = file.rendered;
    // Takes finished text, so each argument is evaluated even for a failed file; the expressions
    // below must cope with whatever its summary holds.
    const auto maybe = [&](const std::string& value) { return ok ? value : std::string("null"); };
    // The cast keeps the fraction: 72000 frames at 48000 Hz last 1.5 seconds, not 1.
    const double duration = s.sampleRate > 0 ? static_cast<double>(s.frames) / s.sampleRate : 0.0;
    // An output with NaN or infinite samples is not within any ceiling.
    const double over = s.outputLoudness.nonFinite > 0
                            ? std::numeric_limits<double>::quiet_NaN()
                            : toDecibels(s.outputLoudness.truePeak) - ceilingDecibels();
    std::string o = "    {\n";
    o += "      \"outcome\": " + quoted(ok ? "rendered" : "failed") + ",\n";
    o += "      \"error\": " + (ok ? std::string("null") : quoted(file.error)) + ",\n";
    o += "      \"input\": " + figures(file.input, s.inputLoudness, ok) + ",\n";
    o += "      \"output\": " + figures(file.output, s.outputLoudness, ok) + ",\n";
    o += "      \"true_peak_over_ceiling_db\": " + maybe(number(over)) + ",\n";
    o += "      \"frames\": " + maybe(integer(s.frames)) + ",\n";
    o += "      \"sample_rate\": " + maybe(integer(s.sampleRate)) + ",\n";
    o += "      \"channels\": " + maybe(integer(s.channels)) + ",\n";
    o += "      \"duration_seconds\": " + maybe(number(duration)) + ",\n";
    o += "      \"samples\": " + maybe(integer(s.frames * s.channels)) + ",\n";
    o += "      \"samples_changed\": " + maybe(integer(s.changedSamples)) + ",\n";
    o += "      \"samples_held_at_full_scale\": " + maybe(integer(s.clippedSamples)) + ",\n";
    o += "      \"plugin_non_finite_samples\": " + maybe(integer(s.pluginNonFinite)) + ",\n";
    o += "      \"latency_frames\": " + maybe(integer(s.latency)) + ",\n";
    o += "      \"latency_removed_frames\": " + maybe(integer(s.latencyRemoved)) + ",\n";
    o += "      \"render_seconds\": " + maybe(number(s.seconds)) + ",\n";
    // Seconds of audio per second of rendering: 180 rendered in 4 gives 45. A time of zero gives
    // null instead of a division by zero.
    o += "      \"speed\": " + maybe(s.seconds > 0.0 ? number(duration / s.seconds) : "null") + ",\n";
    o += "      \"output_format\": " + maybe(quoted(s.format)) + ",\n";
    o += "      \"lossy\": " + maybe(s.lossy ? "true" : "false") + ",\n";
    o += "      \"dither\": " + maybe(quoted(s.dither)) + ",\n";
    // Unlike the fields above, warnings are written for failed files too, and an empty list stays
    // [].
    std::string warnings;
    for (const std::string& w : s.warnings) {
        warnings += (warnings.empty() ? "" : ", ") + quoted(w);
    }
    o += "      \"warnings\": [" + warnings + "]\n";
    // No newline follows the brace, because the next entry's separator or the tail supplies it.
    return o + "    }";
}

} // namespace

std::string reportHead()
{
    // Leaves the object and the array open; the text is valid JSON only once reportTail has been
    // added.
    std::string json = "{\n  \"report\": \"brinkwall-render\",\n  \"report_version\": 3,\n";
    json += "  \"program_version\": " + quoted(BRINKWALL_VERSION_TEXT) + ",\n";
    json += "  \"ceiling_dbfs\": " + number(ceilingDecibels()) + ",\n";
    return json + "  \"files\": [";
}

std::string reportEntry(const FileOutcome& file, bool first)
{
    // The comma goes before an entry, not after it, so an entry can be written without knowing
    // whether another follows.
    return (first ? "\n" : ",\n") + fileObject(file);
}

std::string reportTail(std::size_t files)
{
    // The count decides only the layout: with no files the list closes on the same line, as
    // "files": [].
    return files == 0 ? "]\n}\n" : "\n  ]\n}\n";
}

std::string reportJson(const std::vector<FileOutcome>& files)
{
    std::string json = reportHead();
    for (std::size_t i = 0; i < files.size(); ++i) {
        json += reportEntry(files[i], i == 0);
    }
    return json + reportTail(files.size());
}

} // namespace brinkwall::render
