// The output recorder and its file writer: the AIFF bytes, what sox reads
// back, refused names, failed saves, and a recording that never allocates
// on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "modules/metering/dsp/recording_capture.h"
#include "modules/metering/dsp/recording_file.h"
#include "modules/metering/metering_factories.h"
#include "modules/metering/recordings_folder.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/module_rig.h"

namespace metering_test {

using namespace qvn::metering;
using xj3test::Rig;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A fresh recordings folder for each test.
class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("xj3_recordings_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        SetRecordingsFolder(folder_.string());
    }
    void TearDown() override {
        SetRecordingsFolder("");
        fs::remove_all(folder_);
    }
    // Sends a text as the scripts do (attach kind 19): 1 taken, 0 not.
    static int Send(t_module* m, const std::string& text) {
        return m->attach(m, ATTACH_TEXT, text.data(), static_cast<intptr_t>(text.size()));
    }
    // Records `frames` frames of the given sides through a rig.
    static void Feed(Rig& r, int64_t frames, float left, float right) {
        r.Fill(1, left);
        r.Fill(2, right);
        for (int64_t done = 0; done < frames; done += xj3test::kChunk)
            r.Run(static_cast<int32_t>(std::min<int64_t>(xj3test::kChunk, frames - done)));
    }
    fs::path folder_;
};

TEST_F(Recorder, OneSecondAt44100MakesTheExpectedAiffFile) {
    Rig r(create_nks_recorder("44100 1024 rec"));
    ASSERT_EQ(Send(r.dut, "take.aif"), 1);
    Feed(r, 44099, 1.0f, -1.0f);
    r.In(1)[0] = 0.5f;
    r.In(2)[0] = std::nanf("");
    r.Run(1);
    ASSERT_EQ(Send(r.dut, "stop"), 1);

    const std::vector<uint8_t> b = ReadFile(folder_ / "take.aif");
    ASSERT_EQ(b.size(), 54u + 264600u);
    struct Field {
        size_t at;
        const char* tag;
        uint32_t value;
    } fields[] = {{0, "FORM", 264646}, {8, "AIFF", 0}, {12, "COMM", 18}, {38, "SSND", 264608}};
    for (const Field& f : fields) {
        EXPECT_EQ(std::memcmp(&b[f.at], f.tag, 4), 0) << f.tag;
        if (f.value) {
            EXPECT_EQ(Big32(b, f.at + 4), f.value) << f.tag;
        }
    }
    const uint8_t comm[] = {0x00, 0x02, 0x00, 0x00, 0xAC, 0x44, 0x00, 0x18,  // 2 channels, 44100 frames, 24 bits
                            0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&b[20], comm, sizeof comm), 0);
    EXPECT_EQ(Big32(b, 46), 0u);
    EXPECT_EQ(Big32(b, 50), 0u);
    // First frame: 1.0 and -1.0, limited to the code of 0.99999; the last
    // frame 0.5 and a NaN (the lower limit).
    const uint8_t first[] = {0x7F, 0xFF, 0xAC, 0x80, 0x00, 0x54};
    const uint8_t last[] = {0x40, 0x00, 0x00, 0x80, 0x00, 0x54};
    EXPECT_EQ(std::memcmp(&b[54], first, 6), 0);
    EXPECT_EQ(std::memcmp(&b[b.size() - 6], last, 6), 0);
}

TEST(RecordingFile, SoxReadsTheSameAudio) {
    if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    const fs::path dir = fs::temp_directory_path() / ("xj3_sox_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::vector<float>> audio(2, std::vector<float>(4800));
    for (size_t i = 0; i < 4800; ++i) {
        audio[0][i] = 0.8f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        audio[1][i] = -0.3f + 0.0001f * static_cast<float>(i % 100);
    }
    RecordingFile file;
    file.SetBitDepth(24);
    file.SetSampleRate(48000);
    ASSERT_TRUE(file.SetAudioBuffer(audio));
    ASSERT_TRUE(file.Save((dir / "a.aif").string(), kRecordingFormatAiff));
    const std::string cmd = "sox \"" + (dir / "a.aif").string() + "\" -t f32 \"" + (dir / "a.f32").string() +
                            "\" 2>/dev/null && for f in -r -c -s; do sox --i $f \"" + (dir / "a.aif").string() +
                            "\"; done > \"" + (dir / "info").string() + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream info(dir / "info");
    long rate = 0, channels = 0, samples = 0;
    info >> rate >> channels >> samples;
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(samples, 4800);
    const std::vector<uint8_t> raw = ReadFile(dir / "a.f32");
    ASSERT_EQ(raw.size(), 4800u * 2 * sizeof(float));
    for (size_t i = 0; i < 4800; ++i)
        for (int c = 0; c < 2; ++c) {
            float read;
            std::memcpy(&read, &raw[(i * 2 + static_cast<size_t>(c)) * sizeof(float)], sizeof read);
            const float code = std::trunc(audio[static_cast<size_t>(c)][i] * 8388608.0f) / 8388608.0f;
            ASSERT_FLOAT_EQ(read, code) << "frame " << i << " channel " << c;
        }
    fs::remove_all(dir);
}

TEST(RecordingFile, AiffRatesOutsideTheTableWriteNothing) {
    const fs::path path = fs::temp_directory_path() / ("xj3_norate_" + std::to_string(::getpid()) + ".aif");
    struct Case {
        uint32_t rate;
        size_t frames;
        int format;
        bool saved;
    } cases[] = {{46000, 10, kRecordingFormatAiff, false},
                 {48000, 10, kRecordingFormatAiff, true},
                 {46000, 10, kRecordingFormatWav, true}};  // WAV stores any rate
    for (const Case& c : cases) {
        fs::remove(path);
        RecordingFile file;
        file.SetBitDepth(24);
        file.SetSampleRate(c.rate);
        file.SetNumChannels(2);
        file.SetNumSamplesPerChannel(c.frames);
        testing::internal::CaptureStderr();
        EXPECT_EQ(file.Save(path.string(), c.format), c.saved) << c.rate;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fs::exists(path), c.saved);
        if (!c.saved) {
            EXPECT_EQ(err, "ERROR: couldn't save file to " + path.string() + "\n");
        }
    }
    fs::remove(path);
}

TEST(RecordingFile, WavLayoutAndSixteenBitCodes) {
    RecordingFile file;
    file.SetBitDepth(16);
    file.SetSampleRate(44100);
    ASSERT_TRUE(file.SetAudioBuffer({{1.5f, -1.0f}, {0.5f, 0.0f}}));
    std::vector<uint8_t> b;
    ASSERT_TRUE(file.Encode(kRecordingFormatWav, b));
    ASSERT_EQ(b.size(), 44u + 8u);
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(b[4], 44);  // 8 + 36
    EXPECT_EQ(std::memcmp(&b[8], "WAVEfmt ", 8), 0);
    EXPECT_EQ(b[28] | b[29] << 8 | b[30] << 16, 176400);  // bytes per second
    EXPECT_EQ(b[32], 4);                                  // bytes per frame
    const uint8_t samples[] = {0xFF, 0x7F, 0xFF, 0x3F, 0x01, 0x80, 0x00, 0x00};  // 32767, 16383, -32767, 0
    EXPECT_EQ(std::memcmp(&b[44], samples, 8), 0);
    file.SetBitDepth(12);
    EXPECT_FALSE(file.Encode(kRecordingFormatAiff, b));
    EXPECT_FALSE(file.Encode(7, b));
}

TEST_F(Recorder, NamesOutsideTheRecordingsFolderAreRefused) {
    Rig r(create_nks_recorder("44100 1024 rec"));
    const std::string refused[] = {"", "/tmp/x.aif", "../x.aif", "a/../../x.aif", "a//b.aif", "dir/",
                                   "C:\\x.aif", "..\\x.aif", "stop\n", std::string("a\0b", 3), "./x.aif",
                                   std::string(256, 'a')};
    for (const std::string& name : refused) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(Send(r.dut, name), 0) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        if (!name.empty()) {
            EXPECT_NE(err.find("ERROR NKSRecorder"), std::string::npos) << name;
        }
        EXPECT_FALSE(r.Object<NKSRecorder>().Recording()) << name;
    }
    // A sub-folder and a name differing from "stop" in case are recordings.
    for (const char* name : {"takes/one.aif", "STOP"}) {
        ASSERT_EQ(Send(r.dut, name), 1) << name;
        Feed(r, 100, 0.25f, 0.25f);
        ASSERT_EQ(Send(r.dut, "stop"), 1);
        EXPECT_EQ(fs::file_size(folder_ / name), 54u + 600u) << name;
    }
}

TEST_F(Recorder, StopTwiceAndRestartKeepOnlyTheLastTake) {
    Rig r(create_nks_recorder("44100 1024 rec"));
    EXPECT_EQ(Send(r.dut, "stop"), 1);  // nothing recording: taken, no file
    EXPECT_FALSE(fs::exists(folder_));
    ASSERT_EQ(Send(r.dut, "a.aif"), 1);
    Feed(r, 3000, 0.5f, 0.5f);
    ASSERT_EQ(Send(r.dut, "b.aif"), 1);  // drops the first take
    Feed(r, 700, 0.5f, 0.5f);
    r.dut->reset(r.dut);  // a reset does not end the recording
    Feed(r, 300, 0.5f, 0.5f);
    ASSERT_EQ(Send(r.dut, "stop"), 1);
    EXPECT_EQ(Send(r.dut, "stop"), 1);
    EXPECT_FALSE(fs::exists(folder_ / "a.aif"));
    EXPECT_EQ(fs::file_size(folder_ / "b.aif"), 54u + 1000u * 6u);
    // Frames after the stop are not recorded.
    Feed(r, 512, 0.5f, 0.5f);
    EXPECT_EQ(fs::file_size(folder_ / "b.aif"), 54u + 1000u * 6u);
}

TEST_F(Recorder, AFailedSaveIsReportedToTheScript) {
    // 46000 Hz has no AIFF rate encoding: the save fails and writes nothing.
    Rig r(create_nks_recorder("46000 1024 rec"));
    ASSERT_EQ(Send(r.dut, "odd.aif"), 1);
    Feed(r, 1000, 0.1f, 0.1f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(r.dut, "stop"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: couldn't save file to " + (folder_ / "odd.aif").string() + "\n");
    EXPECT_FALSE(fs::exists(folder_ / "odd.aif"));
    // A folder that cannot be made (a file stands in its place).
    Rig ok(create_nks_recorder("44100 1024 rec"));
    fs::create_directories(folder_);
    std::ofstream(folder_ / "blocked") << "x";
    ASSERT_EQ(Send(ok.dut, "blocked/take.aif"), 1);
    Feed(ok, 100, 0.1f, 0.1f);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(ok.dut, "stop"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("couldn't save"), std::string::npos);
}

TEST_F(Recorder, RecordingNeverAllocatesOnTheAudioPath) {
    Rig r(create_nks_recorder("44100 1024 rec"));
    ASSERT_EQ(Send(r.dut, "quiet.aif"), 1);
    r.Fill(1, 0.2f);
    r.Fill(2, -0.2f);
    xj3test::g_allocations = 0;
    xj3test::g_counted_thread = std::this_thread::get_id();  // the writer thread may grow its arrays
    xj3test::g_counting = true;
    // 3.5 s: inside the four-second ring, so nothing is lost however late the
    // writer thread is scheduled on a loaded machine, and inside the reserved ten.
    for (int i = 0; i < 300; ++i) {
        r.Run();
        if (i % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    xj3test::g_counting = false;
    xj3test::g_counted_thread = std::thread::id();
    EXPECT_EQ(xj3test::g_allocations.load(), 0);
    ASSERT_EQ(Send(r.dut, "stop"), 1);
    EXPECT_EQ(fs::file_size(folder_ / "quiet.aif"), 54u + 300u * 512u * 6u);
}

TEST(RecordingCapture, FramesComeOutInOrderAcrossTheRingsEnd) {
    RecordingCapture capture;
    ASSERT_TRUE(capture.Start(1000));  // a ring of 4000 frames
    std::vector<float> left(700), right(700);
    float next = 0.0f;
    for (int block = 0; block < 12; ++block) {
        for (size_t i = 0; i < 700; ++i) {
            left[i] = next;
            right[i] = -next;
            next += 1.0f;
        }
        capture.Push(left.data(), right.data(), 700);
        // Let the writer collect before the next block, however late a loaded
        // machine schedules it (at most two seconds).
        for (int wait = 0; wait < 2000 && capture.pending_frames() > 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    capture.Push(nullptr, nullptr, 5);  // unconnected sides record silence
    ASSERT_TRUE(capture.Stop());
    EXPECT_FALSE(capture.Stop());
    ASSERT_EQ(capture.channel(0).size(), 8405u);
    EXPECT_EQ(capture.dropped_frames(), 0u);
    for (size_t i = 0; i < 8400; ++i) {
        ASSERT_EQ(capture.channel(0)[i], static_cast<float>(i)) << i;
        ASSERT_EQ(capture.channel(1)[i], -static_cast<float>(i)) << i;
    }
    EXPECT_EQ(capture.channel(0)[8404], 0.0f);
    capture.Push(left.data(), right.data(), 700);  // after the stop: not kept
    EXPECT_EQ(capture.channel(0).size(), 8405u);
}

// No block between start and stop (no audio running): no file, which would
// hold no sound frame and open in no player, and the script hears "not taken".
TEST_F(Recorder, ATakeNoAudioReachedWritesNothing) {
    Rig r(create_nks_recorder("44100 1024 rec"));
    ASSERT_EQ(Send(r.dut, "empty.aif"), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Send(r.dut, "stop"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR NKSRecorder: no audio reached the recording " +
                                                          (folder_ / "empty.aif").string() + "; no file is written\n");
    EXPECT_FALSE(fs::exists(folder_ / "empty.aif"));
    // The next take with sound is written as usual.
    ASSERT_EQ(Send(r.dut, "full.aif"), 1);
    Feed(r, 10, 0.1f, 0.1f);
    ASSERT_EQ(Send(r.dut, "stop"), 1);
    EXPECT_EQ(fs::file_size(folder_ / "full.aif"), 54u + 60u);
}

TEST_F(Recorder, DestroyingWhileRecordingWritesNothing) {
    {
        Rig r(create_nks_recorder("44100 1024 rec"));
        ASSERT_EQ(Send(r.dut, "lost.aif"), 1);
        Feed(r, 2048, 0.3f, 0.3f);
    }
    EXPECT_FALSE(fs::exists(folder_ / "lost.aif"));
}

}  // namespace

}  // namespace metering_test
