// The voice mix record against the per-voice chain it stands for: a
// two-input mixer of each voice's tine and reed, a spread mixer (pitch times
// the width's gain) and a stereo amp per voice, then two trees of
// four-input mixers, the time savers checking each voice's mix. Both graphs
// play the same notes on sleeping and waking voices while the width and the
// model change; their outputs must be equal frame for frame at every block
// size, and their voices must fall asleep and wake in the same blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph_test_support.h"
#include "lua/lua_synth_interface.h"
#include "modular/module.h"
#include "modular/time_saver.h"
#include "modular/wires.h"
#include "modules/electric_piano/dsp/wide_units.h"
#include "modules/electric_piano/electric_piano_xj3_voice_mix.h"

using graphtest::Graph;
using qvn::electric_piano::VoiceMix;

namespace {

constexpr int kVoices = 6;  // a full group of four and a group of two

// The chain; the record watching the voices for their time savers; or the
// record not told of them, a two-input mixer per voice giving their check.
enum class Mix { kChain, kRecord, kRecordNotToldOfSleep };

// The voices sleep 10 ms after they fall below -60 dB.
std::string Script(Mix mix) {
    std::string s = "local voices, chain, told = " + std::to_string(kVoices) + ", " +
                    (mix == Mix::kChain ? "true" : "false") + ", " + (mix == Mix::kRecord ? "true" : "false") +
                    "\n";
    s += R"(return function(g)
      g.add('keyboard', 'velmora_zb_polyvkey', '0.1666667 0 ' .. voices)
      g.setPolyphony(voices)
      g.beginPolyTimeSaver()
      if chain then g.addPoly('spread', 'mixer_with_gain_2') end
      g.addPoly('voice', 'electric_piano_xj3_tine')
      g.addPoly('reed', 'electric_piano_xj3_reed')
      if not told then g.addPoly('sum', 'mixer_with_gain_2') end
      if chain then g.addPoly('place', 'dunmere_stereo_amp') end
      g.endPolyTimeSaver()
      g.setPolyTimeSaverDelay(0.01)
      g.setPolyTimeSaverThreshold(0.001)
      g.attachPolyTimeSaver('keyboard')
      if not told then g.polyTimeSaverCheck('sum', 1) end
      for _, model in ipairs({ 'voice', 'reed' }) do
        for port = 1, 3 do g.connectMonoToPoly('keyboard', port, 3, model, port) end
      end
      g.setInternalValue('voice', 'fork_release_time_param', 1)
      g.setInternalValue('reed', 'reed_release_time_param', 1)
      if not told then
        g.connect('voice', 1, 'sum', 1)
        g.connect('reed', 1, 'sum', 2)
        g.setInternalValue('sum', 'Gain1', 0.75)
        g.setInternalValue('sum', 'Gain2', 2.5)
      end
      local left, right
      if chain then
        g.connectMonoToPoly('keyboard', 2, 3, 'spread', 1)
        g.setInternalValue('spread', 'Gain1', 0.125)
        g.setInternalValue('place', 'pan', -0.05)
        g.connect('sum', 1, 'place', 1)
        g.connect('sum', 1, 'place', 2)
        g.connect('spread', 1, 'place', 3)
        local function tree(port, prefix)
          local names, ports = {}, {}
          for i = 1, voices do
            names[i] = i == 1 and 'place' or 'place_' .. i
            ports[i] = port
          end
          local level = 0
          while #names > 1 do
            level = level + 1
            local nextNames, nextPorts = {}, {}
            for first = 1, #names, 4 do
              local n = math.min(4, #names - first + 1)
              if n == 1 then
                -- A group of one is its own sum.
                nextNames[#nextNames + 1], nextPorts[#nextPorts + 1] = names[first], ports[first]
              else
                local name = prefix .. level .. '_' .. first
                g.add(name, 'mixer_with_gain_' .. n)
                for k = 0, n - 1 do g.connect(names[first + k], ports[first + k], name, k + 1) end
                nextNames[#nextNames + 1], nextPorts[#nextPorts + 1] = name, 1
              end
            end
            names, ports = nextNames, nextPorts
          end
          return names[1]
        end
        left, right = tree(1, 'sum_left'), tree(2, 'sum_right')
      else
        g.add('mix', 'electric_piano_xj3_voice_mix', tostring(voices))
        if told then g.attachPolyTimeSaver('mix') end
        g.connectPolyToMono('voice', 1, 'mix', 1, 3)
        g.connectPolyToMono('reed', 1, 'mix', 2, 3)
        for k = 1, voices do g.connect('keyboard', 2 + 3 * (k - 1), 'mix', 3 * k) end
        g.setInternalValue('mix', 'tine_level', 0.75)
        g.setInternalValue('mix', 'reed_level', 2.5)
        g.setInternalValue('mix', 'spread', 0.125)
        g.setInternalValue('mix', 'pan', -0.05)
        left, right = 'mix', 'mix'
      end
      g.add('out', 'test_sink')
      g.connect(left, 1, 'out', 1)
      g.connect(right, chain and 1 or 2, 'out', 2)
    end)";
    return s;
}

struct Timed {
    double seconds;
    // 0: a width change (data: width in percent); 1: the model (data: 0 tine, 1 reed, 2 both); 2: the pan
    // alone (data: 50 + pan in thousandths); 3: the spread restored as text, a jump with no glide (data:
    // width in percent)
    int status;
    int key;
    int velocity;
};

// Notes on voices that then sleep and wake again; width changes while all
// sound (one of them mid-glide), while all sleep and while some sleep; the
// reed switched off, then the tine, while voices sound; the pitch bent and
// back (the keyboard glides it home well before the width moves); the
// pan moved alone; the spread restored while the keys hold still; keys
// struck again after the width changed in their sleep (once every voice
// slept, and long enough before the keys for the synth, which resets one
// sleeping record a block, to have put every amp of the chain where it
// aims).
const Timed kPlay[] = {
    {0.00, 0x90, 33, 100}, {0.00, 0x90, 64, 90},  {0.03, 0x90, 100, 70}, {0.04, 0xE0, 0, 90},
    {0.045, 0xE0, 0, 30},  {0.05, 0xE0, 0, 64},   {0.08, 0, 100, 0},     {0.085, 0, 20, 0},
    {0.12, 1, 0, 0},       {0.15, 2, 80, 0},      {0.20, 3, 40, 0},      {0.25, 0x80, 33, 0},
    {0.25, 0x80, 64, 0},   {0.25, 0x80, 100, 0},  {1.22, 0, 60, 0},      {1.50, 0x90, 33, 110},
    {1.50, 0x90, 64, 80},  {1.51, 0x90, 100, 60}, {1.52, 0x90, 90, 90},  {1.53, 0x90, 28, 100},
    {1.54, 0x90, 80, 50},  {1.56, 1, 1, 0},       {1.60, 0, 0, 0},       {1.80, 0x80, 33, 0},
    {1.80, 0x80, 64, 0},   {1.80, 0x80, 100, 0},  {1.80, 0x80, 90, 0},   {1.80, 0x80, 28, 0},
    {1.80, 0x80, 80, 0},   {2.05, 1, 2, 0},       {2.10, 0x90, 60, 100}, {2.11, 0, 50, 0},
};

struct Played {
    std::vector<float> left, right;
    std::vector<uint32_t> awake;  // per block: a bit per voice whose group is active after it
    bool all_slept = false;       // every voice asleep before the second phrase
};

Played Play(Mix mix, uint32_t block) {
    const bool chain = mix == Mix::kChain;
    Graph g;
    Played run;
    if (!g.Build(Script(mix))) {
        ADD_FAILURE() << "the graph was not built";
        return run;
    }
    LuaSynth* synth = g.graph.GetSynth();
    t_module* width_at[2] = {g.Module(chain ? "spread" : "mix"), g.Module(chain ? "place" : "mix")};
    if (!width_at[0] || !width_at[1]) {
        ADD_FAILURE() << "no module takes the width";
        return run;
    }
    t_module* models[2] = {g.Module("voice"), g.Module("reed")};
    const t_param_link* on_off = models[0] ? module_find_parameter_by_name(models[0], "on_off") : nullptr;
    if (!models[1] || !on_off) {
        ADD_FAILURE() << "no model switch";
        return run;
    }
    const time_saver_set* savers = synth->GetPolySavers();
    const uint32_t total = static_cast<uint32_t>(2.3 * 44100);
    size_t next = 0;
    for (uint32_t at = 0; at < total; at += block) {
        const uint32_t n = std::min(block, total - at);
        g.midi.Clear();
        for (; next < std::size(kPlay) && static_cast<uint32_t>(kPlay[next].seconds * 44100) < at + n; ++next) {
            const Timed& e = kPlay[next];
            const uint32_t offset = static_cast<uint32_t>(e.seconds * 44100) - at;  // earlier ones are gone
            if (e.status == 1) {
                for (int model : {0, 1}) {
                    const bool on = e.key == 2 || e.key == model;
                    synth->SetParameterInternal(models[model]->module_id, on_off->param->GetId(), on ? 1.0f : 0.0f);
                }
                continue;
            }
            if (e.status == 2) {
                synth->SetParameterInternal(width_at[1]->module_id, VoiceMix::kPanId,
                                            static_cast<float>(e.key - 50) / 1000.0f);
                continue;
            }
            if (e.status == 3) {
                // As a restored setting: every voice's spread jumps at once.
                const std::string text = std::to_string(0.25 * e.key / 100.0);
                for (int k = 1; k <= (chain ? kVoices : 1); ++k) {
                    t_module* m = chain ? g.Module(k == 1 ? "spread" : ("spread_" + std::to_string(k)).c_str())
                                        : width_at[0];
                    const t_param_link* p =
                        m ? module_find_parameter_by_name(m, chain ? "Gain1" : "spread") : nullptr;
                    if (!p) {
                        ADD_FAILURE() << "no spread to restore";
                        return run;
                    }
                    p->param->SetInternalValueText(text);
                }
                continue;
            }
            if (e.status != 0) {
                g.midi.Add(offset, static_cast<uint8_t>(e.status), static_cast<uint8_t>(e.key),
                           static_cast<uint8_t>(e.velocity));
                continue;
            }
            // As the host's width knob does: the spread and its centring pan.
            const float width = static_cast<float>(e.key) / 100.0f;
            const float spread = 0.25f * width, pan = -0.25f * width * 0.375f;
            // Gain1 of the spread mixers and pan of the stereo amps have the record's ids.
            synth->SetParameterInternal(width_at[0]->module_id, VoiceMix::kSpreadId, spread);
            synth->SetParameterInternal(width_at[1]->module_id, VoiceMix::kPanId, pan);
        }
        g.Process(n);
        run.left.insert(run.left.end(), g.left, g.left + n);
        run.right.insert(run.right.end(), g.right, g.right + n);
        uint32_t awake = 0;
        for (int32_t k = 0; k < savers->group_count; ++k) awake |= savers->groups[k].active ? 1u << k : 0u;
        run.awake.push_back(awake);
        if (at > 44100 && at < 44100 * 12 / 10 && savers->active_count == 0) run.all_slept = true;
    }
    return run;
}

double Rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

// Unwatched, the record adds every voice by itself; told of sleep, the
// standing voices of a group are summed at once: with the wider vector units
// (32 frames a pass, then 8, then one at a time) and without.
TEST(VoiceMix, MixesPlacesAndSumsAsThePerVoiceChainAtEveryBlockSize) {
    struct Run {
        uint32_t block;
        bool wide;
    };
    for (const Run run : {Run{1, true}, Run{32, true}, Run{44, true}, Run{512, true}, Run{44, false}}) {
        const uint32_t block = run.block;
        SCOPED_TRACE(std::to_string(block) + (run.wide ? " frames a block, wide" : " frames a block, baseline"));
        qvn::electric_piano::AllowWideUnits(run.wide);
        const Played chain = Play(Mix::kChain, block);
        for (Mix mix : {Mix::kRecord, Mix::kRecordNotToldOfSleep}) {
            SCOPED_TRACE(mix == Mix::kRecord ? "record" : "record not told of sleep");
            const Played record = Play(mix, block);
            ASSERT_EQ(chain.left.size(), record.left.size());
            ASSERT_FALSE(chain.left.empty());
            EXPECT_TRUE(chain.all_slept && record.all_slept);
            EXPECT_GT(Rms(record.left), 1e-3);
            EXPECT_NE(Rms(record.left), Rms(record.right));  // the width placed the keys
            size_t differing = 0, first = 0;
            for (size_t j = 0; j < chain.left.size(); ++j) {
                if (chain.left[j] != record.left[j] || chain.right[j] != record.right[j]) {
                    if (differing++ == 0) first = j;
                }
            }
            EXPECT_EQ(differing, 0u) << "first at frame " << first;
            // The voices sleep and wake in the same blocks.
            ASSERT_EQ(chain.awake.size(), record.awake.size());
            size_t first_other = chain.awake.size();
            for (size_t b = 0; b < chain.awake.size() && first_other == chain.awake.size(); ++b) {
                if (chain.awake[b] != record.awake[b]) first_other = b;
            }
            EXPECT_EQ(first_other, chain.awake.size()) << "first other block " << first_other;
        }
    }
    qvn::electric_piano::AllowWideUnits(true);
}

}  // namespace
