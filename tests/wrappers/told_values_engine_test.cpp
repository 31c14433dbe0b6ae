// What the VST 3 wrapper compares the host's values with
// (wrappers/vst3/told_values.h), over the engine's own parameters: many do
// not give back exactly the value they were set to, and a value the host
// sends again is still known as the one it sent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/wrappers/vst3_test_support.h"
#include "tools/host/plugin_host.h"
#include "wrappers/vst3/told_values.h"

using namespace xj3test;

namespace {

// Every continuous parameter of the engine (a stepped one snaps to its
// steps, far from the value set) at 2,001 evenly spaced values: where the
// engine holds another value than the one set, the host's value sent again
// while the engine holds what it became is no new value, and a learned step
// after it holds against it, with a block and through setParamNormalized,
// as against any value of the host's own it held.
TEST(ToldValuesOnTheEngine, AHostValueTheEngineDoesNotGiveBackIsKnownAsTheHostSentIt) {
    xj3host::PluginHost engine;
    ASSERT_TRUE(engine.Load(BuiltBundle() + "/Contents/Resources/" + kEngineName)) << engine.Error();
    constexpr int kValues = 2001;
    int continuous = 0, notGivenBack = 0;
    for (int p = 0; p < engine.ParameterCount(); ++p) {
        std::vector<std::pair<float, float>> off;  // set, held
        double farthest = 0.0;
        for (int k = 0; k < kValues; ++k) {
            const float v = static_cast<float>(k) / (kValues - 1);
            engine.SetParameter(p, v);
            const float held = engine.GetParameter(p);
            farthest = std::max(farthest, std::fabs(static_cast<double>(held) - v));
            if (held != v) off.emplace_back(v, held);
        }
        if (farthest > 1e-4) continue;
        ++continuous;
        notGivenBack += static_cast<int>(off.size());
        std::printf("[ figures  ] %s: %zu of %d values not given back\n", engine.ParameterName(p).c_str(), off.size(),
                    kValues);
        int missed = 0;
        for (const auto& [sent, held] : off) {
            qvn::ToldValues told;
            told.Reset(1, [](int) { return 0.0f; });
            // The host's line, applied once.
            told.BlockBegins();
            told.HostMoved(0);
            told.HostSet(0, sent, held);
            if (!told.SentAgain(0, sent, held)) ++missed;
            // A learned step, then the line again with the next block, and written back.
            const float step = sent < 0.5f ? 0.9f : 0.1f;
            told.OwnMove(0);
            told.StepTaken(0);
            const uint32_t block = told.BlockBegins();
            if (!told.AnswersBlock(0, sent, step, block)) ++missed;
            if (!told.AnswersCall(0, sent, step, false)) ++missed;
        }
        EXPECT_EQ(missed, 0) << engine.ParameterName(p) << ": values sent that were not known as sent";
    }
    EXPECT_GE(continuous, 20) << "continuous parameters found";
    EXPECT_GT(notGivenBack, 0) << "every value came back exactly: nothing was checked";
}

}  // namespace
