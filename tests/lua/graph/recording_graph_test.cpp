// The shipped graph script records the instrument's output: a script's
// text request starts and stops its recorder, and the take lands in the
// recordings folder as a 24-bit stereo AIFF file of the frames played.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "graph_test_support.h"
#include "modules/metering/recordings_folder.h"

using graphtest::Graph;
namespace fs = std::filesystem;

namespace {

int SendText(Graph& g, const std::string& text) {
    uint64_t length = text.size();
    return g.graph.SpecialRequest(kSpecialTextForModule, const_cast<char*>(text.data()), &length);
}

TEST(RecordingGraph, TheInstrumentGraphRecordsWhatItPlays) {
    const fs::path folder = fs::temp_directory_path() / ("xj3_graph_takes_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    qvn::metering::SetRecordingsFolder(folder.string());
    Graph g;
    const std::string scripts = std::string(XJ3_SOURCE_DIR) + "/scripts";
    ASSERT_TRUE(g.Build("package.path = '" + scripts + "/?.lua;" + scripts + "/synth/?.lua;" + scripts +
                        "/shared/?.lua;' .. package.path\n"
                        "return require('velmora_xj3_graph').createLuaSynth"));
    ASSERT_NE(g.Module("recorder"), nullptr);

    EXPECT_EQ(SendText(g, "recorder\n../escape.aif"), -2);  // refused: outside the folder
    ASSERT_EQ(SendText(g, "recorder\ntake.aif"), 1);
    g.midi.Add(0, 0x90, 60, 100);
    double energy = 0.0;
    for (int block = 0; block < 40; ++block) {
        g.Process(441);
        for (float v : g.left) energy += static_cast<double>(v) * v;
        g.midi.Clear();
    }
    EXPECT_GT(energy, 0.0);
    ASSERT_EQ(SendText(g, "recorder\nstop"), 1);
    EXPECT_EQ(fs::file_size(folder / "take.aif"), 54u + 40u * 441u * 6u);
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.aif"));
    qvn::metering::SetRecordingsFolder("");
    fs::remove_all(folder);
}

}  // namespace
