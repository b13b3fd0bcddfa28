// brinkwall-render run as a user runs it, on small generated files.
#include "formats/formats.h"
#include "host/plugin_library.h"
#include "support/bits.h"
#include "support/engine_reference.h"
#include "support/render_fixture.h"
#include "support/test_signal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace brinkwall {
namespace {

using test::Audio;
using test::material;
using test::RenderTest;

// What the plug-in emits for these samples: the engine with a fresh
// instance's seeds, mono feeding both inputs and keeping the left output.
template <typename Sample> std::vector<Sample> engineRender(const Audio& in, bool align)
{
    const std::size_t frames = in.frames();
    const auto channels = static_cast<std::size_t>(in.channels);
    // One frame more than the input is allocated and left at zero, so the engine also runs on a
    // silent sample after the end. The aligned result takes its last frame from there.
    std::vector<Sample> left(frames + 1, 0), right(frames + 1, 0);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = static_cast<Sample>(in.interleaved[i * channels]);
        // For mono the index comes to i * 1 + 0, the same sample as the left, so both engine
        // inputs are equal. For stereo it is i * 2 + 1, the right sample of the frame.
        right[i] = static_cast<Sample>(in.interleaved[i * channels + channels - 1]);
    }
    std::vector<Sample> outL(frames + 1), outR(frames + 1);
    test::EngineReference reference;
    reference.process(left.data(), right.data(), outL.data(), outR.data(),
                      static_cast<std::int32_t>(frames + 1), 1);
    std::vector<Sample> out;
    // Both modes give exactly `frames` frames. With 3000 frames, the plain output is engine
    // samples 0 to 2999 and the aligned one is 1 to 3000, dropping the first and using the extra
    // one processed above.
    for (std::size_t i = align ? 1 : 0; i < frames + (align ? 1 : 0); ++i) {
        out.push_back(outL[i]);
        if (channels == 2) {
            out.push_back(outR[i]);
        }
    }
    return out;
}

// Compares bit patterns instead of values, so 0.0 and -0.0 count as different and a NaN matches
// only its own pattern. The size is asserted first because the loop indexes both vectors by the
// length of `actual`. A failed ASSERT returns from this helper only; the calling test goes on.
void expectSameFloats(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(test::bitsOf(actual[i]), test::bitsOf(expected[i])) << "sample " << i;
    }
}

// The 64-bit samples of a file, exactly as written.
std::vector<double> readDoubles(const std::string& file)
{
    // Zeroed because libsndfile wants the format field to be 0 when a file is opened for reading;
    // it fills the rest from the header.
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    if (!in) {
        // ASSERT macros return nothing and so cannot be used in a function with a result. This
        // records the failure, and the empty vector then fails the size check in the caller too.
        ADD_FAILURE() << "cannot read " << file;
        return {};
    }
    std::vector<double> doubles(static_cast<std::size_t>(info.frames * info.channels));
    // The readf call counts frames, not single samples, so it gets info.frames while the buffer
    // above holds frames times channels.
    sf_readf_double(in, doubles.data(), info.frames);
    sf_close(in);
    return doubles;
}

// The 64-bit twin of expectSameFloats. Going through floats would round both sides and could hide
// a render that had lost its double precision.
void expectSameDoubles(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(test::bitsOf(actual[i]), test::bitsOf(expected[i])) << "sample " << i;
    }
}

TEST_F(RenderTest, OutputIsExactlyThePluginOutputForEveryInputFormat)
{
    struct Case {
        const char* name;
        int channels;
        int format;
    };
    // Integer and float samples, three containers, and both channel counts, since mono takes its
    // own way through engineRender.
    const Case cases[] = {{"float.wav", 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {"pcm24.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                          {"pcm16.flac", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                          {"mono.wav", 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {"mono.aiff", 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_24}};
    for (const Case& t : cases) {
        writeAudio(t.name, material(t.channels, 3000, 1), t.format);
        // The samples as any reader gets them from the file.
        const Audio in = readAudio(path(t.name));
        // The whole input name stays in the output name, as in out-pcm16.flac.wav, so no case
        // meets the output of an earlier one, which would be refused without --force.
        const std::string out = path(std::string("out-") + t.name + ".wav");
        // A float WAV holds the rendered 32-bit samples without rounding, whatever the input's own
        // format, so the bits can be compared below.
        ASSERT_EQ(run("--format wav --subtype float " + path(t.name) + " " + out), 0) << t.name << lastError;
        const Audio rendered = readAudio(out);
        EXPECT_EQ(rendered.channels, t.channels);
        // The reference is fed the samples read back from the file, not those of material(). A 16-
        // or 24-bit file has already rounded them, and the renderer sees only the rounded ones.
        expectSameFloats(rendered.interleaved, engineRender<float>(in, false));
    }
}

TEST_F(RenderTest, DoublePathAlignAndBlockSizes)
{
    const Audio source = material(2, 5000, 2);
    writeAudio("in.wav", source, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio in = readAudio(path("in.wav"));

    ASSERT_EQ(run("--double --subtype double " + path("in.wav") + " " + path("double.wav")), 0) << lastError;
    // Read with readDoubles because Audio keeps its samples as floats. The reference runs the
    // engine on doubles too, so a render done in floats and widened at the end would show up here.
    expectSameDoubles(readDoubles(path("double.wav")), engineRender<double>(in, false));

    ASSERT_EQ(run("--align " + path("in.wav") + " " + path("aligned.wav")), 0) << lastError;
    const Audio aligned = readAudio(path("aligned.wav"));
    // Alignment shifts the output without shortening it: the frame dropped at the start is made up
    // at the end.
    EXPECT_EQ(aligned.frames(), in.frames());
    expectSameFloats(aligned.interleaved, engineRender<float>(in, true));

    const auto whole = engineRender<float>(in, false);
    // Blocks of one frame, of a size that does not divide the length (5000 is 714 blocks of 7 and
    // 2 frames over), and of a large one (4096, then 904). All must equal the unsplit reference,
    // so no state may be lost or reset at a block boundary.
    for (int block : {1, 7, 4096}) {
        const std::string out = path("block" + std::to_string(block) + ".wav");
        ASSERT_EQ(run("--block " + std::to_string(block) + " " + path("in.wav") + " " + out), 0) << lastError;
        expectSameFloats(readAudio(out).interleaved, whole);
    }
}

TEST_F(RenderTest, EveryFormatRendersTheSameBits)
{
    writeAudio("in.wav", material(2, 5000, 12), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio in = readAudio(path("in.wav"));
    const std::string lv2Path = std::string(LV2_BUNDLE).substr(0, std::string(LV2_BUNDLE).rfind('/'));
    struct Case {
        std::string plugin;
        std::string before; // the shell's environment for it
        bool doubles;
    };
    // Every build of the table, then the other ways of naming a bundle.
    std::vector<Case> cases;
    for (const formats::Row& row : formats::table) {
        if (row.built) {
            cases.push_back({host::executableDirectory() + row.location, "", row.doubles});
        }
    }
    cases.push_back({std::string(VST3_BUNDLE) + "/", "", true});
    cases.push_back({std::string(LV2_BUNDLE) + "/", "", false});
    cases.push_back(
        {"urn:saltmoor:brinkwall", "LV2_PATH=" + lv2Path + " ", false}); // an LV2 plug-in by its URI
    for (const Case& c : cases) {
        ASSERT_EQ(run("--plugin " + c.plugin + " " + path("in.wav") + " " + path("out.wav"), c.before), 0)
            << c.plugin << ": " << lastError;
        expectSameFloats(readAudio(path("out.wav")).interleaved, engineRender<float>(in, false));
        std::remove(path("out.wav").c_str());
        const std::string doubles =
            "--double --subtype double --plugin " + c.plugin + " " + path("in.wav") + " " + path("out.wav");
        if (c.doubles) {
            ASSERT_EQ(run(doubles, c.before), 0) << c.plugin << ": " << lastError;
            expectSameDoubles(readDoubles(path("out.wav")), engineRender<double>(in, false));
            std::remove(path("out.wav").c_str());
        } else {
            EXPECT_EQ(run(doubles, c.before), 1) << c.plugin;
            EXPECT_NE(lastError.find("32-bit samples only"), std::string::npos) << lastError;
        }
    }
    // Files and folders named like plug-ins that are none are refused in one line.
    writeAudio("fake.clap", material(2, 10, 13), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(mkdir(path("empty.vst3").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("empty.lv2").c_str(), 0755), 0);
    for (const std::string& fake : {path("fake.clap"), path("empty.vst3"), path("empty.lv2"),
                                    std::string("urn:saltmoor:no-such-plugin")}) {
        EXPECT_EQ(run("--plugin " + fake + " " + path("in.wav") + " " + path("no.wav")), 1) << fake;
        EXPECT_NE(lastError.find(fake), std::string::npos) << lastError;
        EXPECT_EQ(std::count(lastError.begin(), lastError.end(), '\n'), 1) << lastError;
        EXPECT_FALSE(exists("no.wav"));
    }
}

// A library is initialised once for the whole batch and finished after its
// last instance: a plug-in that holds its host to those rules renders
// every file, whatever the jobs.
TEST_F(RenderTest, ABatchOpensAPluginLibraryOnceForAllItsJobs)
{
    std::string names;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "in" + std::to_string(k) + ".wav";
        // Each file gets its own seed, 40 to 47, so a result written under another file's name
        // cannot pass the comparison.
        writeAudio(name, material(2, 30000, 40 + static_cast<std::uint64_t>(k)),
                   SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        names += path(name) + " ";
    }
    // One worker, several files to each worker, and as many workers as files. Each count gets a
    // fresh output folder because existing outputs would be refused.
    for (const char* jobs : {"1", "2", "8"}) {
        const std::string outDir = std::string("strict") + jobs;
        ASSERT_EQ(run("--plugin " + std::string(STRICT_CLAP_PLUGIN) + " --format wav --subtype float -j " +
                      jobs + " " + names + "--out-dir " + path(outDir)),
                  0)
            << "-j " << jobs << ": " << lastError;
        for (int k = 0; k < 8; ++k) {
            const std::string name = "in" + std::to_string(k) + ".wav";
            // expectSameFloats reports only a sample index, so the trace tells which file and job
            // count it belongs to.
            SCOPED_TRACE(name + " with -j " + jobs);
            // This plug-in is expected to hand its input through unchanged, so the input file
            // itself is the reference and no engine run is needed.
            expectSameFloats(readAudio(path(outDir + "/" + name)).interleaved,
                             readAudio(path(name)).interleaved);
        }
    }
}

TEST_F(RenderTest, ExistingOutputIsKeptWithoutForceAndReplacedWithIt)
{
    writeAudio("in.wav", material(2, 1000, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    {
        // The inner scope closes the stream, which flushes the text to disk before the renderer
        // looks at the file.
        std::ofstream keep(path("out.wav"));
        keep << "precious";
    }
    EXPECT_EQ(run(path("in.wav") + " " + path("out.wav")), 1);
    EXPECT_NE(lastError.find("already exists"), std::string::npos) << lastError;
    EXPECT_NE(lastError.find(path("out.wav")), std::string::npos) << lastError;
    std::ifstream kept(path("out.wav"));
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "precious");

    // The same command as before with only --force added. The 1000 frames read afterwards show
    // that the text was replaced by a readable render.
    EXPECT_EQ(run("--force " + path("in.wav") + " " + path("out.wav")), 0) << lastError;
    EXPECT_EQ(readAudio(path("out.wav")).frames(), 1000u);

    // Never over the input, --force or not.
    EXPECT_EQ(run("--force " + path("in.wav") + " " + path("in.wav")), 1);
    EXPECT_NE(lastError.find("is the input file"), std::string::npos) << lastError;
    // Opening the output for writing would have truncated the input, so the frame count shows that
    // the refusal came before that.
    EXPECT_EQ(readAudio(path("in.wav")).frames(), 1000u);
}

TEST_F(RenderTest, ErrorsNameTheProblemAndLeaveNoFile)
{
    writeAudio("in.wav", material(2, 500, 4), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    Audio surround = material(2, 100, 5);
    surround.channels = 3;
    surround.interleaved.resize(300);
    writeAudio("surround.wav", surround, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    {
        std::ofstream text(path("notes.txt"));
        text << "this is not audio\n";
    }
    const std::string out = path("out.wav");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string message;
        std::string before = ""; // in front of the program on the command line
    };
    const Case cases[] = {
        {path("missing.wav") + " " + out, 1, "cannot read " + path("missing.wav")},
        {path("notes.txt") + " " + out, 1, "cannot read " + path("notes.txt")},
        {path("surround.wav") + " " + out, 1, "has 3 channels"},
        {"--plugin " + path("nothing.so") + " " + path("in.wav") + " " + out, 1,
         "cannot load " + path("nothing.so")},
        {"--plugin " + std::string(NO_ENTRY_LIBRARY) + " " + path("in.wav") + " " + out, 1,
         "exports no VST 2.4 entry"},
        {"--plugin " + std::string(NULL_ENTRY_PLUGIN) + " " + path("in.wav") + " " + out, 1,
         "is not a VST 2.4 effect"},
        {"--plugin " + std::string(MONO_PLUGIN) + " " + path("in.wav") + " " + out, 1,
         "has 1 inputs and 1 outputs"},
        // A plug-in that throws as it is opened, or declares billions.
        {"--plugin " + std::string(THROWING_VST3_PLUGIN) + " " + path("in.wav") + " " + out, 1,
         "brinkwall-render: plug-in " + std::string(THROWING_VST3_PLUGIN) +
             " failed: it threw an exception while it was opened\n"},
        {"--plugin " + std::string(THROWING_CLAP_PLUGIN) + " " + path("in.wav") + " " + out, 1,
         "failed: it threw an exception (no init today) while it was opened"},
        {"--plugin " + std::string(THROWING_VST3_PROCESS) + " " + path("in.wav") + " " + out, 1,
         "plug-in refused a block of audio"},
        {"--plugin " + std::string(COUNTLESS_CLAP_PLUGIN) + " " + path("in.wav") + " " + out, 1,
         "it declares 4294967295 parameters; this host takes at most 1048576"},
        {path("in.wav") + " " + path("no-such-folder/out.wav"), 1,
         "cannot write into folder " + path("no-such-folder")},
        // Every bad option value is a usage error, found before any file is touched.
        {"--block 0 " + path("in.wav") + " " + out, 2, "--block must be 1 to"},
        {"--block 1048577 " + path("in.wav") + " " + out, 2, "--block must be 1 to"},
        {"--block many " + path("in.wav") + " " + out, 2, "block"},
        {"--format mp9 " + path("in.wav") + " " + out, 2, "unknown format 'mp9'"},
        {"--subtype pcm8 " + path("in.wav") + " " + out, 2, "unknown subtype 'pcm8'"},
        {path("in.wav") + " --out-dir " + path("o") + " --plot " + path("p.svg"), 2, "--plot draws one file"},
        {"--subtype float " + path("in.wav") + " " + path("out.flac"), 2,
         "--subtype float cannot go into flac"},
        {"--subtype pcm16 " + path("in.wav") + " " + path("out.mp3"), 2,
         "--subtype pcm16 cannot go into mp3"},
        {"--format wav " + path("in.wav") + " " + path("out.flac"), 2, "named as flac but --format says wav"},
        {path("in.wav") + " " + path("out.bin"), 2, "cannot tell the format of " + path("out.bin")},
        {path("in.wav") + " " + path("out"), 2, "cannot tell the format of " + path("out")},
        {path("in.wav") + " --out-dir " + path("o") + " " + path("notes.txt"), 2,
         "cannot tell the format of " + path("o/notes.txt")},
        {"--quality 5 " + path("in.wav") + " " + out, 2, "--quality sets a lossy encoder"},
        {"--quality 11 " + path("in.wav") + " " + path("out.ogg"), 2, "--quality must be 0 to 10"},
        {"--dither rectangular " + path("in.wav") + " " + out, 2, "--dither is tpdf or none"},
        {path("in.wav") + " -", 2, "give --format for an output to standard output"},
        {"--format wav --report - " + path("in.wav") + " -", 2, "cannot both be the standard output"},
        {"- " + path("in.wav") + " --out-dir " + path("o"), 2, "renders alone"},
        {path("in.wav"), 2, "give INPUT and OUTPUT"},
        // Its input would be "--input.wav" in the working folder.
        {"--format wav --demo -", 2, "--demo writes its input beside OUT", "cd " + path("") + " && "},
        {"--no-such-option " + path("in.wav") + " " + out, 2, "no-such-option"},
    };
    for (const Case& t : cases) {
        EXPECT_EQ(run(t.arguments, t.before), t.exitCode) << t.arguments;
        EXPECT_NE(lastError.find(t.message), std::string::npos) << t.arguments << "\nstderr: " << lastError;
        EXPECT_FALSE(exists("out.wav")) << t.arguments;
        EXPECT_EQ(listing().size(), 3u) << t.arguments; // in.wav, surround.wav, notes.txt
        EXPECT_EQ(lastError.rfind("brinkwall-render: ", 0), 0u) << lastError;
    }
}

TEST_F(RenderTest, DamagedFilesAreRefusedClearly)
{
    const Audio source = material(2, 20000, 6);
    writeAudio("float.wav", source, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("pcm16.wav", source, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeAudio("whole.flac", source, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    writeAudio("whole.aiff", source, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    const auto bytesOf = [&](const std::string& name) {
        // Binary streams and stream buffer iterators copy the bytes as they are; formatted reading
        // with >> would skip whitespace bytes.
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    };
    const std::string floatWav = bytesOf("float.wav");
    const std::string pcmWav = bytesOf("pcm16.wav");
    // The headers stay whole and still announce the full length, so the missing samples can be
    // noticed only by comparing that length with what is there.
    put("cut-float.wav", floatWav.substr(0, floatWav.size() / 2));
    put("cut-pcm16.wav", pcmWav.substr(0, pcmWav.size() / 3));
    put("cut.flac", bytesOf("whole.flac").substr(0, 3000));
    put("cut.aiff", bytesOf("whole.aiff").substr(0, 5000));
    put("empty.wav", "");
    // A plain PCM WAV header takes 44 bytes: 12 for RIFF, 24 for the fmt chunk and 8 for the head
    // of the data chunk. What remains announces samples and has none.
    put("header-only.wav", pcmWav.substr(0, 44));
    test::TestSignal noise(9);
    std::string random(100000, ' ');
    for (char& c : random) {
        c = static_cast<char>(noise.below(256));
    }
    put("random.wav", random);
    // Absurd headers: a thousand channels, no sample rate, a data chunk of 4 GB.
    const auto patched = [&](std::size_t offset, std::uint32_t value, int width) {
        // Works on a fresh copy each time, so every patched file has a single thing wrong. The
        // value goes in with its low byte first, as RIFF stores numbers: 1000 is 0x03E8 and is
        // written as E8 03.
        std::string bytes = pcmWav;
        for (int i = 0; i < width; ++i) {
            bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
        return bytes;
    };
    // The offsets used below count from the start of the chunk's name. Four bytes of name and four
    // of size come first, so in fmt the format tag is at 8, the channels at 10, the rate at 12,
    // the block align at 20 and the bits per sample at 22.
    const std::size_t fmt = pcmWav.find("fmt ");
    const std::size_t data = pcmWav.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    put("channels.wav", patched(fmt + 10, 1000, 2));
    put("rate.wav", patched(fmt + 12, 0, 4));
    put("format-tag.wav", patched(fmt + 8, 0x55, 2));
    // Odd but readable to libsndfile: rendered, or refused in one line.
    put("bits.wav", patched(fmt + 22, 7, 2));
    put("block-align.wav", patched(fmt + 20, 0, 2));
    // The size field follows the four bytes of the chunk's name. The value is 4294967280, just
    // below the 32-bit limit, in a file of some 80 KB.
    put("huge-data.wav", patched(data + 4, 0xFFFFFFF0u, 4));
    std::remove(path("float.wav").c_str());
    std::remove(path("pcm16.wav").c_str());
    std::remove(path("whole.flac").c_str());
    std::remove(path("whole.aiff").c_str());
    // Taken after the whole files are gone, as the number to which the folder must return after
    // each run.
    const std::size_t files = listing().size();

    for (const char* name : {"bits.wav", "block-align.wav"}) {
        const int code = run("--force " + path(name) + " " + path("out.wav"));
        // Either outcome is accepted, but nothing between: a crash, a usage error or a refusal
        // that does not name the file fails the test.
        EXPECT_TRUE(code == 0 || (code == 1 && lastError.find(path(name)) != std::string::npos))
            << name << ": " << code << " " << lastError;
        // Removes the output if there is one, so the count that follows is the same for both
        // outcomes and a surplus can only be a leftover.
        std::remove(path("out.wav").c_str());
        EXPECT_EQ(listing().size(), files) << name;
    }
    for (const char* name :
         {"cut-float.wav", "cut-pcm16.wav", "cut.flac", "cut.aiff", "empty.wav", "header-only.wav",
          "random.wav", "channels.wav", "rate.wav", "format-tag.wav", "huge-data.wav"}) {
        EXPECT_EQ(run(path(name) + " " + path("out.wav")), 1) << name << ": " << lastError;
        EXPECT_NE(lastError.find(path(name)), std::string::npos) << name << ": " << lastError;
        EXPECT_EQ(std::count(lastError.begin(), lastError.end(), '\n'), 1) << name << ": " << lastError;
        EXPECT_FALSE(exists("out.wav")) << name;
        EXPECT_EQ(listing().size(), files) << name;
    }
}

TEST_F(RenderTest, DemoWritesInputOutputAndAPlot)
{
    ASSERT_EQ(run("--demo " + path("demo.wav") + " --plot " + path("demo.svg")), 0) << lastError;
    // The demo writes its source next to the output, with -input put before the extension:
    // demo.wav gives demo-input.wav.
    const Audio input = readAudio(path("demo-input.wav"));
    const Audio output = readAudio(path("demo.wav"));
    // 192000 frames, which is four seconds at 48 kHz.
    EXPECT_GE(input.frames(), 4u * 48000u);
    EXPECT_EQ(output.frames(), input.frames());
    float inputPeak = 0.0f, outputPeak = 0.0f;
    for (float v : input.interleaved) {
        inputPeak = std::max(inputPeak, std::fabs(v));
    }
    for (float v : output.interleaved) {
        outputPeak = std::max(outputPeak, std::fabs(v));
    }
    EXPECT_GT(inputPeak, 1.0f); // driven above full scale
    EXPECT_LE(outputPeak, 0.94f);
    // Reading the written input and running it through the engine proves that the two demo files
    // belong together, so a user can repeat the render from them.
    expectSameFloats(output.interleaved, engineRender<float>(input, false));

    std::ifstream svg(path("demo.svg"));
    std::stringstream text;
    text << svg.rdbuf();
    // rfind with position 0 tries only the start of the text, so this asks whether the file begins
    // with the tag, and 0 is the sole passing result.
    EXPECT_EQ(text.str().rfind("<svg", 0), 0u);
    EXPECT_NE(text.str().find("<polyline"), std::string::npos);
    EXPECT_NE(text.str().find("dBFS"), std::string::npos);

    // A second demo without --force must not touch the first.
    EXPECT_EQ(run("--demo " + path("demo.wav")), 1);
    EXPECT_NE(lastError.find("already exists"), std::string::npos);
}

// How many times `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa". The
    // needles used here cannot overlap themselves, so for them it is the plain count.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(RenderTest, BatchRendersEachFileAsAloneAndLosesNothing)
{
    struct Input {
        const char* name;
        int channels;
        int format;
    };
    const Input inputs[] = {{"a.wav", 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                            {"b.flac", 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                            {"c.aiff", 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                            {"d.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24}};
    std::string names;
    std::uint64_t seed = 10;
    for (const Input& in : inputs) {
        writeAudio(in.name, material(in.channels, 4000, seed++), in.format);
        names += path(in.name) + " ";
        if (in.name == std::string("a.wav")) {
            put("bad.wav", "RIFF, but not audio");
            names += path("bad.wav") + " ";
        }
    }
    const std::string before[] = {bytesOf("a.wav"), bytesOf("b.flac"), bytesOf("c.aiff"), bytesOf("d.wav"),
                                  bytesOf("bad.wav")};
    ASSERT_EQ(mkdir(path("out8").c_str(), 0755), 0);
    put("out8/d.wav", "the user's own file");

    const std::string common = "--format wav --subtype float " + names;
    EXPECT_EQ(run(common + "--out-dir " + path("out8") + " -j 8 --report " + path("report.json")), 1);
    EXPECT_NE(lastError.find("bad.wav"), std::string::npos) << lastError;
    EXPECT_NE(lastError.find("already exists"), std::string::npos) << lastError;
    // The report may go into the output folder that the job makes.
    EXPECT_EQ(run(common + "--out-dir " + path("out1") + " -j 1 --report " + path("out1/report.json")), 1)
        << lastError;
    EXPECT_EQ(occurrences(bytesOf("out1/report.json"), "\"outcome\": \"rendered\""), 4u) << lastError;

    // Nothing lost: inputs and the existing output as they were, and no
    // temporary file left behind.
    const std::string after[] = {bytesOf("a.wav"), bytesOf("b.flac"), bytesOf("c.aiff"), bytesOf("d.wav"),
                                 bytesOf("bad.wav")};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(after[k], before[k]) << k;
    }
    EXPECT_EQ(bytesOf("out8/d.wav"), "the user's own file");
    std::vector<std::string> written = listing("out8");
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "d.wav"}));

    // Each file as a render of it alone gives it, whatever the jobs.
    for (const char* name : {"a", "b", "c"}) {
        const std::string out = std::string(name) + ".wav";
        EXPECT_EQ(bytesOf("out8/" + out), bytesOf("out1/" + out)) << name;
        const Input& in = inputs[name[0] - 'a'];
        expectSameFloats(readAudio(path("out8/" + out)).interleaved,
                         engineRender<float>(readAudio(path(in.name)), false));
    }

    // The report: every file in the order given, with its outcome.
    const std::string report = bytesOf("report.json");
    EXPECT_EQ(occurrences(report, "\"outcome\": \"rendered\""), 3u) << report;
    EXPECT_EQ(occurrences(report, "\"outcome\": \"failed\""), 2u) << report;
    std::size_t at = 0;
    for (const char* name : {"a.wav\"", "bad.wav\"", "b.flac\"", "c.aiff\"", "d.wav\""}) {
        at = report.find(name, at);
        ASSERT_NE(at, std::string::npos) << name << " in order in " << report;
    }
}

TEST_F(RenderTest, BatchNeverWritesOverAnInputOrTwiceToOneName)
{
    writeAudio("x.wav", material(2, 2000, 3), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    writeAudio("sub/x.wav", material(2, 2000, 4), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("y.wav", material(2, 2000, 5), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The bytes are kept before the runs because --force is given: a wrong check would destroy an
    // input, and a frame count alone might not show it.
    const std::string x = bytesOf("x.wav"), subX = bytesOf("sub/x.wav"), y = bytesOf("y.wav");

    // Into the inputs' own folder: every output would be its input.
    EXPECT_EQ(run("--force " + path("x.wav") + " " + path("y.wav") + " --out-dir " + folder), 1);
    // Both inputs are refused, each with its own message; the batch does not stop at the first.
    EXPECT_EQ(occurrences(lastError, "is the input file"), 2u) << lastError;
    // Two inputs of one name: the first renders, the second is refused; and
    // an output that is another input is refused even with --force.
    EXPECT_EQ(run("--force " + path("sub/x.wav") + " " + path("x.wav") + " --out-dir " + folder), 1);
    EXPECT_NE(lastError.find("also the output of"), std::string::npos) << lastError;
    EXPECT_EQ(bytesOf("x.wav"), x);
    EXPECT_EQ(bytesOf("sub/x.wav"), subX);
    EXPECT_EQ(bytesOf("y.wav"), y);

    // Without --out-dir the command takes one input and one output, so a third path is a usage
    // error and the last one is not taken for an output. A job count of 0 is a usage error as
    // well.
    EXPECT_EQ(run(path("x.wav") + " " + path("y.wav") + " " + path("z.wav")), 2);
    EXPECT_EQ(run(path("x.wav") + " --out-dir " + path("o") + " -j 0"), 2);
}

TEST_F(RenderTest, ThePlotStaysSmallForAnyLength)
{
    // One second and twenty of the same kind of material draw the same
    // number of points: the overview has one column per pixel.
    writeAudio("short.wav", material(2, 48000, 5), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    writeAudio("long.wav", material(2, 20 * 48000, 6), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run(path("short.wav") + " " + path("short-out.wav") + " --plot " + path("short.svg")), 0)
        << lastError;
    ASSERT_EQ(run(path("long.wav") + " " + path("long-out.wav") + " --plot " + path("long.svg")), 0)
        << lastError;
    const std::string small = bytesOf("short.svg"), large = bytesOf("long.svg");
    EXPECT_LT(large.size(), small.size() + small.size() / 4);
    EXPECT_LT(large.size(), 200000u);
    EXPECT_EQ(occurrences(large, "class=\"input-envelope\""), 1u);
    EXPECT_EQ(occurrences(large, "class=\"output-envelope\""), 1u);
}

TEST_F(RenderTest, TheSameRenderGivesTheSameBytesLater)
{
    // Across a change of second: nothing of the time of writing goes in
    // the file (libsndfile's PEAK chunk would put it there).
    writeAudio("in.wav", material(2, 3000, 8), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run(path("in.wav") + " " + path("first.wav")), 0) << lastError;
    // Longer than a second, so a time stored in whole seconds is certain to differ between the two
    // runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(run(path("in.wav") + " " + path("second.wav")), 0) << lastError;
    // The entire files are compared, not the samples, since a time stamp would sit in a header
    // chunk that reading the audio does not show.
    EXPECT_EQ(bytesOf("first.wav"), bytesOf("second.wav"));
}

// A quiet tone with two clicks: one near the start, one closer to the end
// than any latency the tests use.
Audio clicks(std::size_t frames, std::size_t first, std::size_t last)
{
    Audio audio;
    for (std::size_t i = 0; i < frames; ++i) {
        const float tone = 0.125f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        const float click = i == first || i == last ? 0.75f : 0.0f;
        audio.interleaved.push_back(tone + click);
        audio.interleaved.push_back(click - tone);
    }
    return audio;
}

// The input delayed by `delay` frames, and the stream of `frames` frames
// from there on: what a plug-in that only delays gives.
std::vector<float> delayed(const Audio& in, std::size_t delay, std::size_t drop)
{
    std::vector<float> out;
    for (std::size_t i = drop; i < in.frames() + drop; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            out.push_back(i < delay || i - delay >= in.frames() ? 0.0f : in.interleaved[(i - delay) * 2 + c]);
        }
    }
    return out;
}

// --align drops the latency the plug-in reports and feeds as much silence
// at the end, however it compares with the block; without --align the
// output is that late. Our own formats report one frame (our VST 2.4
// library none, and the renderer knows its frame).
TEST_F(RenderTest, AlignDropsTheLatencyThePluginReports)
{
    const Audio in = clicks(1000, 7, 960);
    writeAudio("in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* block : {"512", "7", "100", "4096"}) {
        SCOPED_TRACE(std::string("--block ") + block);
        const std::string common = "--block " + std::string(block) + " --plugin " + DELAYING_PLUGIN + " ";
        ASSERT_EQ(
            run(common + "--align --report " + path("a.json") + " " + path("in.wav") + " " + path("a.wav")),
            0)
            << lastError;
        expectSameFloats(readAudio(path("a.wav")).interleaved, delayed(in, 100, 100));
        const std::string report = bytesOf("a.json");
        EXPECT_NE(report.find("\"latency_frames\": 100,"), std::string::npos) << report;
        EXPECT_NE(report.find("\"latency_removed_frames\": 100,"), std::string::npos) << report;
        ASSERT_EQ(run(common + path("in.wav") + " " + path("late.wav")), 0) << lastError;
        expectSameFloats(readAudio(path("late.wav")).interleaved, delayed(in, 100, 0));
        for (const char* name : {"a.wav", "a.json", "late.wav"}) {
            std::remove(path(name).c_str());
        }
    }
    // Our builds that report their frame (the VST 2.4 one reports none, and
    // is not aligned).
    for (const formats::Row& row : formats::table) {
        if (!row.built || !row.reportsLatency) {
            continue;
        }
        const std::string ours = host::executableDirectory() + row.location;
        ASSERT_EQ(run("--align --plugin " + ours + " " + path("in.wav") + " " + path("ours.wav")), 0)
            << ours << ": " << lastError;
        expectSameFloats(readAudio(path("ours.wav")).interleaved,
                         engineRender<float>(readAudio(path("in.wav")), true));
        std::remove(path("ours.wav").c_str());
    }
}

// Our VST 2.4 library's unreported frame is ours alone: another maker's
// effect that claims our unique ID (an unregistered one may) is aligned by
// the latency it reports, none, and the report says so.
TEST_F(RenderTest, AlignTakesNoFrameFromAPluginThatClaimsOurVst2Id)
{
    const Audio in = clicks(1000, 7, 960);
    writeAudio("in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(run("--align --plugin " + std::string(CLAIMING_PLUGIN) + " --report " + path("a.json") + " " +
                  path("in.wav") + " " + path("a.wav")),
              0)
        << lastError;
    expectSameFloats(readAudio(path("a.wav")).interleaved, in.interleaved);
    const std::string report = bytesOf("a.json");
    EXPECT_NE(report.find("\"latency_frames\": 0,"), std::string::npos) << report;
    EXPECT_NE(report.find("\"latency_removed_frames\": 0,"), std::string::npos) << report;
}

// A NaN or an infinity from the plug-in is counted in every format, kept
// by the files that can hold it and written as silence by the others (not
// as the full-scale click the sound library makes of a NaN).
TEST_F(RenderTest, NonFiniteOutputIsCountedAndSilencedInIntegerFiles)
{
    const Audio in = clicks(200, 50, 150);
    writeAudio("in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        const char* format;
        const char* subtype;
        const char* dither;
        float nearZero; // what a silent sample may read back as: its dither, its encoding
    };
    const Case cases[] = {{"wav", "pcm16", "none", 0.0f},         {"wav", "pcm24", "none", 0.0f},
                          {"flac", "pcm16", "none", 0.0f},        {"aiff", "pcm24", "none", 0.0f},
                          {"wav", "pcm16", "tpdf", 2.0f / 32768}, {"flac", "pcm24", "tpdf", 2.0f / 8388608},
                          {"ogg", "vorbis", "none", 0.1f},        {"wav", "float", "none", -1.0f},
                          {"aiff", "float", "none", -1.0f}};
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.format) + " " + t.subtype + " dither " + t.dither);
        const std::string out = path(std::string("out.") + t.format);
        ASSERT_EQ(run("--plugin " + std::string(NON_FINITE_PLUGIN) + " --format " + t.format + " --subtype " +
                      t.subtype + " --dither " + t.dither + " --report " + path("r.json") + " " +
                      path("in.wav") + " " + out),
                  0)
            << lastError;
        const Audio written = readAudio(out);
        ASSERT_EQ(written.frames(), in.frames());
        const bool holds = t.nearZero < 0.0f; // a float file keeps them
        for (std::size_t c = 0; c < 2; ++c) {
            const float nan = written.interleaved[10 * 2 + c];
            const float inf = written.interleaved[20 * 2 + c];
            EXPECT_TRUE(holds ? std::isnan(nan) : std::fabs(nan) <= t.nearZero) << nan;
            EXPECT_TRUE(holds ? std::isinf(inf) : std::fabs(inf) <= t.nearZero) << inf;
            // No full-scale click anywhere: the loudest input sample is 0.875.
            for (std::size_t i = 0; i < written.frames(); ++i) {
                const float v = written.interleaved[i * 2 + c];
                EXPECT_TRUE((holds && (i == 10 || i == 20)) || std::fabs(v) < 0.9f)
                    << "frame " << i << ": " << v;
            }
        }
        const std::string report = bytesOf("r.json");
        EXPECT_NE(report.find("\"plugin_non_finite_samples\": 4,"), std::string::npos) << report;
        std::remove(out.c_str());
        std::remove(path("r.json").c_str());
    }
    // The summary says so.
    const std::string command = std::string(BRINKWALL_RENDER) + " --plugin " + NON_FINITE_PLUGIN +
                                " --subtype pcm24 " + path("in.wav") + " " + path("said.wav") + " >" +
                                path("summary.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_NE(
        bytesOf("summary.txt").find("the plug-in emitted 4 NaN or infinite samples, written as silence"),
        std::string::npos)
        << bytesOf("summary.txt");
}

// What a plug-in prints goes to standard error: the report on standard
// output parses, and so does the summary there.
TEST_F(RenderTest, WhatAPluginPrintsNeverReachesStandardOutput)
{
    writeAudio("in.wav", clicks(3000, 5, 2900), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const char* report : {"--report -", ""}) {
        const std::string command = std::string(BRINKWALL_RENDER) + " " + report + " --plugin " +
                                    PRINTING_PLUGIN + " --force " + path("in.wav") + " " + path("out.wav") +
                                    " >" + path("out.txt") + " 2>" + path("err.txt");
        ASSERT_EQ(std::system(command.c_str()), 0) << bytesOf("err.txt");
        const std::string out = bytesOf("out.txt");
        EXPECT_EQ(out.find("printing plug-in"), std::string::npos) << out;
        EXPECT_NE(bytesOf("err.txt").find("printing plug-in: made"), std::string::npos);
        EXPECT_NE(bytesOf("err.txt").find("printing plug-in: a block of 512 frames"), std::string::npos);
        if (*report) {
            EXPECT_EQ(out.rfind("{\n  \"report\": \"brinkwall-render\"", 0), 0u) << out;
        } else {
            EXPECT_EQ(out.rfind(path("in.wav") + " -> ", 0), 0u) << out;
        }
    }
}

// Inputs beyond the main pair (a side chain) read silence in every format:
// the VST 2.4 library here adds its third input to the output, and the
// strict CLAP plug-in refuses a block whose side chain is not silent.
TEST_F(RenderTest, SideChainInputsAreFedSilence)
{
    const Audio in = clicks(3000, 5, 2900);
    writeAudio("in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const std::string& plugin : {std::string(SIDE_CHAIN_PLUGIN), std::string(STRICT_CLAP_PLUGIN)}) {
        for (const char* block : {"512", "3000"}) {
            ASSERT_EQ(run("--force --block " + std::string(block) + " --plugin " + plugin + " " +
                          path("in.wav") + " " + path("out.wav")),
                      0)
                << plugin << ": " << lastError;
            expectSameFloats(readAudio(path("out.wav")).interleaved, in.interleaved);
        }
    }
}

// A plug-in of a file or bundle is chosen by PATH#ID (or an LV2 URI); a
// wrong one is refused with what the file holds.
TEST_F(RenderTest, APluginIsChosenByItsIdAndAWrongOneListsWhatTheFileHolds)
{
    writeAudio("in.wav", material(2, 2000, 21), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Audio in = readAudio(path("in.wav"));
    for (const std::string& named :
         {std::string(CLAP_PLUGIN) + "#com.saltmoor.brinkwall", std::string(VST3_BUNDLE) + "#Brinkwall",
          std::string(VST3_BUNDLE) + "#049F0779E21291156C6B76BC4BD73028",
          std::string(LV2_BUNDLE) + "#urn:saltmoor:brinkwall", std::string(LADSPA_PLUGIN) + "#brinkwall",
          std::string(LADSPA_PLUGIN) + "#6451819"}) {
        ASSERT_EQ(run("--force --plugin " + named + " " + path("in.wav") + " " + path("out.wav")), 0)
            << named << ": " << lastError;
        expectSameFloats(readAudio(path("out.wav")).interleaved, engineRender<float>(in, false));
    }
    struct Wrong {
        std::string plugin;
        const char* listed;
    };
    const Wrong wrong[] = {
        {std::string(CLAP_PLUGIN) + "#com.saltmoor.other", "com.saltmoor.brinkwall"},
        {std::string(VST3_BUNDLE) + "#Other", "Brinkwall (049F0779E21291156C6B76BC4BD73028)"},
        {std::string(LV2_BUNDLE) + "#urn:saltmoor:other", "urn:saltmoor:brinkwall"},
        {std::string(LADSPA_PLUGIN) + "#other", "brinkwall (6451819)"},
        {std::string(MONO_PLUGIN), "1 inputs and 1 outputs"}};
    for (const Wrong& w : wrong) {
        EXPECT_EQ(run("--plugin " + w.plugin + " " + path("in.wav") + " " + path("no.wav")), 1) << w.plugin;
        EXPECT_NE(lastError.find(w.listed), std::string::npos) << lastError;
        EXPECT_EQ(std::count(lastError.begin(), lastError.end(), '\n'), 1) << lastError;
        EXPECT_FALSE(exists("no.wav"));
    }
    // A relative LV2_PATH entry is taken from the working folder (lilv
    // itself cannot use one).
    ASSERT_EQ(mkdir(path("lv2").c_str(), 0755), 0);
    ASSERT_EQ(symlink(LV2_BUNDLE, path("lv2/brinkwall.lv2").c_str()), 0);
    ASSERT_EQ(run("--force --plugin urn:saltmoor:brinkwall " + path("in.wav") + " " + path("out.wav"),
                  "cd " + folder + " && LV2_PATH=nothing-here:lv2 "),
              0)
        << lastError;
    expectSameFloats(readAudio(path("out.wav")).interleaved, engineRender<float>(in, false));
}

// What a broken download or a stray file in a plug-in folder looks like: a
// library cut short (the loader maps what the file lacks and dies of SIGBUS)
// and a FIFO (opening it waits for a writer that never comes).
TEST_F(RenderTest, APluginFileThatIsCutShortOrNotAFileIsRefused)
{
    writeAudio("in.wav", material(2, 500, 22), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(mkdir(path("p").c_str(), 0755), 0);
    const auto cut = [&](const std::string& from, const std::string& to) {
        std::ifstream in(from, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Half way into what the loader maps (debug sections after it, as
        // in a sanitised build, may be most of the file).
        ElfW(Ehdr) header{};
        std::memcpy(&header, bytes.data(), sizeof header);
        std::size_t mapped = 0;
        for (std::size_t i = 0; i < header.e_phnum; ++i) {
            ElfW(Phdr) segment{};
            std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
            if (segment.p_type == PT_LOAD) {
                mapped = std::max<std::size_t>(mapped, segment.p_offset + segment.p_filesz);
            }
        }
        ASSERT_GT(mapped, 0u) << from;
        put(to, bytes.substr(0, mapped / 2));
    };
    cut(CLAP_PLUGIN, "p/cut.clap");
    cut(MONO_PLUGIN, "p/cut.so");
    ASSERT_EQ(mkfifo(path("p/fifo.clap").c_str(), 0644), 0);
    // LV2 bundles whose library is cut short, or missing (lilv loads it).
    ASSERT_EQ(mkdir(path("p/cut.lv2").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("p/nolibrary.lv2").c_str(), 0755), 0);
    if (DIR* bundle = opendir(LV2_BUNDLE)) {
        while (const dirent* entry = readdir(bundle)) {
            const std::string name = entry->d_name;
            const std::string from = std::string(LV2_BUNDLE) + "/" + name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".ttl") {
                std::ifstream in(from, std::ios::binary);
                const std::string text((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
                put("p/cut.lv2/" + name, text);
                put("p/nolibrary.lv2/" + name, text);
            } else if (name.size() > 3 && name.substr(name.size() - 3) == ".so") {
                cut(from, "p/cut.lv2/" + name);
            }
        }
        closedir(bundle);
    }
    const std::pair<std::string, std::string> cases[] = {{"p/cut.clap", "is truncated"},
                                                         {"p/cut.so", "is truncated"},
                                                         {"p/fifo.clap", "not a regular file"},
                                                         {"p/cut.lv2", "is truncated"},
                                                         {"p/nolibrary.lv2", "cannot read its library"}};
    for (const auto& [plugin, reason] : cases) {
        EXPECT_EQ(run("--plugin " + path(plugin) + " " + path("in.wav") + " " + path("out.wav"),
                      "timeout -k 5 120 "),
                  1)
            << plugin << ": " << lastError;
        EXPECT_NE(lastError.find(path(plugin)), std::string::npos) << lastError;
        EXPECT_NE(lastError.find(reason), std::string::npos) << lastError;
        EXPECT_EQ(listing().size(), 2u) << plugin; // in.wav, p
    }
}

} // namespace
} // namespace brinkwall
