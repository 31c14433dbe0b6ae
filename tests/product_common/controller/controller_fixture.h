#pragma once
// A small but real synth behind QvnDSPInterface (a constant or pass-through
// source that records what reaches it), a plain parameter controller, and a
// fixture that drives a QvnSynthController with a controllable clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lua/special_requests.h"
#include "product_common/parameter_controller.h"
#include "product_common/synth_controller.h"
#include "tests/lua/lua_test_support.h"
#include "tests/support/wait_until.h"

namespace ctltest {

class FakeSynth : public QvnDSPInterface {
public:
    FakeSynth(size_t parameters, size_t exported, size_t outputs)
        : values(parameters, 0.0f), exported_(exported), outputValues(outputs, 0.0f) {
        for (size_t i = 0; i < parameters; ++i) values[i] = 0.1f * static_cast<float>(i + 1);
    }

    bool Initialize(float rate) override {
        rateSeen = rate;
        ++initializeCount;
        return true;
    }
    void Terminate() override { ++terminateCount; }
    size_t GetParameterCount() override { return values.size(); }
    size_t GetExportedParameterCount() override { return exported_; }
    float GetParameter(size_t i) override { return i < values.size() ? values[i] : 0.0f; }
    void SetParameter(size_t i, float v) override {
        if (i < values.size()) values[i] = v;
        sets.emplace_back(i, v);
    }
    size_t GetOutputFloatCount() override { return outputValues.size(); }
    float GetOutputFloat(size_t i) override { return outputValues[i]; }
    void SetSamplingRate(float rate) override {
        rateSeen = rate;
        ++resetCount;
    }
    bool Process(MidiEventList& midi, MidiEventList*, float** in, float** out, size_t frames, size_t inputCount,
                 size_t outputCount, const TransportInfo& t) override {
        ++processCount;
        while (hang.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        events.clear();
        for (uint64_t i = 0; i < midi.Count(); ++i)
            if (midi.GetConst(i).frame_offset < frames) events.push_back(midi.GetConst(i));
        lastInputs = inputCount ? in[0] : nullptr;
        lastInputCount = inputCount;
        tempo = t.tempo;
        for (size_t c = 0; c < outputCount; ++c)
            for (size_t k = 0; k < frames; ++k) out[c][k] = inputCount > c ? in[c][k] : level;
        return true;
    }
    int SpecialRequest(int code, void* data, void* extra) override {
        codes.push_back(code);
        switch (code) {
            case 98: throw 42;
            case 99: throw std::runtime_error("boom");
            case 12: return extra ? static_cast<int>(*static_cast<int64_t*>(extra)) : -1;
            case 13:
                *static_cast<std::string*>(extra) = "echo:" + (data ? *static_cast<std::string*>(data) : std::string("-"));
                return 5;
            case 14: {  // a table: the value of its field x
                auto* ref = static_cast<LuaRef*>(data);
                lua_rawgeti(ref->L, LUA_REGISTRYINDEX, ref->ref);
                lua_getfield(ref->L, -1, "x");
                const int x = static_cast<int>(lua_tointeger(ref->L, -1));
                lua_pop(ref->L, 2);
                return x;
            }
            case 15: return data ? static_cast<int>(strlen(static_cast<const char*>(data))) : -1;
            default: return 0;
        }
    }

    std::vector<float> values;
    size_t exported_;
    std::vector<float> outputValues;
    float level = 0.25f;
    float rateSeen = 0.0f;
    double tempo = 0.0;
    std::atomic<int> processCount{0};
    int initializeCount = 0, terminateCount = 0, resetCount = 0;
    std::atomic<bool> hang{false};  // a block that does not end until cleared
    std::vector<std::pair<size_t, float>> sets;
    std::vector<MidiEvent> events;
    std::vector<int> codes;
    const float* lastInputs = nullptr;
    size_t lastInputCount = 0;
};

// The host-facing values, held plainly.
class PlainParameters : public QvnParameterControllerInterface {
public:
    explicit PlainParameters(size_t n) : values(n, 0.0f) {}
    void SetParameter(size_t i, float v) override {
        if (i < values.size()) values[i] = v;
        if (automationBlockCount.load() == 0) ++reported;
    }
    float GetParameter(size_t i) override { return i < values.size() ? values[i] : 0.0f; }
    std::vector<float> values;
    int reported = 0;
};

// The controller's clock: g_now, which the test moves on. On a thread in a
// ClockSteps scope each read moves it on by the scope's step first, so a
// wait that reads the clock in a loop (a state load's hand-over) lasts as
// many reads as its length takes, however fast the machine runs, and the
// test reads how long it took on the clock.
inline std::atomic<double> g_now{1.0};
inline thread_local double t_clockStep = 0.0;
inline double FakeClock() { return t_clockStep > 0.0 ? g_now += t_clockStep : g_now.load(); }
struct ClockSteps {
    explicit ClockSteps(double step) { t_clockStep = step; }
    ~ClockSteps() { t_clockStep = 0.0; }
    ClockSteps(const ClockSteps&) = delete;
    ClockSteps& operator=(const ClockSteps&) = delete;
};

// Waits until cond holds (the controller's thread makes it so).
inline testing::AssertionResult WaitFor(const std::function<bool()>& cond) {
    return xj3test::WaitUntil("the controller thread's work shows", cond);
}

class ControllerTest : public ::testing::Test {
protected:
    // script: the body of the synth_controller module; `callbacks` exists.
    void Start(const std::string& script, bool monitor = false, size_t parameters = 4, size_t exported = 2,
               size_t outputs = 2, QvnGUICommunicationInterface* gui = nullptr) {
        g_now = 1.0;
        synth = std::make_unique<FakeSynth>(parameters, exported, outputs);
        params = std::make_unique<PlainParameters>(exported);
        std::string module = "callbacks = {}\n";
        if (!monitor) module += "synth.disableAutomaticSynthMonitor()\n";
        module += script;
        const std::string definitions = "package.preload['synth_controller'] = function()\n" + module + "\nend";
        controller = std::make_unique<QvnSynthController>("", definitions);
        controller->SetClock(&FakeClock);
        controller->Initialize(synth.get(), parameterController ? parameterController : params.get(), gui);
        for (auto* b : {&inL, &inR, &outL, &outR}) b->assign(512, 0.0f);
    }

    void Resume(float rate = 48000.0f) { controller->SamplingRateChanged(rate); }

    bool Block(size_t frames = 64, bool withInputs = false, bool realtime = true) {
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        return controller->Process(host, nullptr, withInputs ? ins : nullptr, outs, frames, realtime,
                                   withInputs ? 2 : 0, 2, nullptr);
    }

    std::string Lua(const std::string& chunk) {
        ScopedMutexLock hold(controller->ControllerMutex());
        return luatest::RunLua(controller->GetLuaState(), chunk);
    }
    std::string Eval(const std::string& expression) {
        ScopedMutexLock hold(controller->ControllerMutex());
        return luatest::Eval(controller->GetLuaState(), expression);
    }
    float Slot(int i) { return controller->Slots().Get(i); }

    bool SynthGot(uint8_t status, uint8_t d1, uint8_t d2, uint32_t offset) const {
        for (const MidiEvent& e : synth->events)
            if (e.status == status && e.data1 == d1 && e.data2 == d2 && e.frame_offset == offset) return true;
        return false;
    }

    void TearDown() override { controller.reset(); }

    std::unique_ptr<FakeSynth> synth;
    std::unique_ptr<PlainParameters> params;
    // The host-facing values Start gives the controller in place of params, where set.
    QvnParameterControllerInterface* parameterController = nullptr;
    std::unique_ptr<QvnSynthController> controller;
    MidiEventList host;
    std::vector<float> inL, inR, outL, outR;
};

}  // namespace ctltest
