#pragma once

// brinkwall-render run as a user runs it: a private folder per test, small
// generated files, and the program's exit code and error text.

#include "support/test_signal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brinkwall::test {

struct Audio {
    int channels = 2;
    int sampleRate = 48000;
    std::vector<float> interleaved;
    std::size_t frames() const { return interleaved.size() / static_cast<std::size_t>(channels); }
};

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/brinkwall-render-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }

    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0) << folder; }

    std::string path(const std::string& name) const { return folder + "/" + name; }

    void writeAudio(const std::string& name, const Audio& audio, int format) const
    {
        SF_INFO info{};
        info.channels = audio.channels;
        info.samplerate = audio.sampleRate;
        info.format = format;
        SNDFILE* file = sf_open(path(name).c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        const auto frames = static_cast<sf_count_t>(audio.frames());
        ASSERT_EQ(sf_writef_float(file, audio.interleaved.data(), frames), frames) << sf_strerror(file);
        sf_close(file);
    }

    static Audio readAudio(const std::string& file)
    {
        SF_INFO info{};
        SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
        Audio audio;
        if (!in) {
            ADD_FAILURE() << "cannot read " << file;
            return audio;
        }
        audio.channels = info.channels;
        audio.sampleRate = info.samplerate;
        // Read to the end: some formats do not know their length up front.
        std::vector<float> chunk(4096 * static_cast<std::size_t>(info.channels));
        sf_count_t got;
        while ((got = sf_readf_float(in, chunk.data(), 4096)) > 0) {
            audio.interleaved.insert(audio.interleaved.end(), chunk.begin(),
                                     chunk.begin() + static_cast<std::ptrdiff_t>(got * info.channels));
        }
        sf_close(in);
        return audio;
    }

    // Runs the renderer; returns its exit code and keeps its stderr.
    // `before` goes in front of the program on the shell command line (a
    // pipe into it, a wrapper such as timeout).
    int run(const std::string& arguments, const std::string& before = "")
    {
        const std::string errFile = path("stderr.txt");
        const std::string command = before + std::string(BRINKWALL_RENDER) + " --quiet " + arguments + " >" +
                                    path("stdout.txt") + " 2>" + errFile;
        const int status = std::system(command.c_str());
        std::ifstream err(errFile);
        std::stringstream text;
        text << err.rdbuf();
        lastError = text.str();
        std::remove(errFile.c_str());
        std::remove(path("stdout.txt").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Names in the folder (or a folder in it), to see that nothing
    // half-written is left behind.
    std::vector<std::string> listing(const std::string& subfolder = "") const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir((subfolder.empty() ? folder : path(subfolder)).c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.push_back(name);
                }
            }
            closedir(dir);
        }
        return names;
    }

    bool exists(const std::string& name) const
    {
        struct stat info {};
        return stat(path(name).c_str(), &info) == 0;
    }

    std::string bytesOf(const std::string& name) const
    {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out << bytes;
    }

    std::string folder;
    std::string lastError;
};

inline Audio material(int channels, std::size_t frames, std::uint64_t seed)
{
    test::TestSignal signal(seed);
    Audio audio;
    audio.channels = channels;
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(channels); ++i) {
        // Loud program material: finite, within what every subtype can hold.
        audio.interleaved.push_back(
            static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * 1.4 +
                               (static_cast<double>(signal.below(1000)) - 500.0) * 1e-4));
    }
    return audio;
}

} // namespace brinkwall::test
